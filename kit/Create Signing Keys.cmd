@echo off
rem Creates the signing key pair once. Keep a backup of both key files somewhere safe:
rem without the private key no further release can reach your players.
setlocal
cd /d "%~dp0"
java -jar "%~dp0Quorlin-Fernshade-Patch.jar" init
set "status=%errorlevel%"
pause
exit /b %status%
