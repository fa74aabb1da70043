@echo off
rem Creates the signing key pair once. Keep a backup of both key files somewhere safe:
rem without the private key no further release can reach your players.
setlocal
cd /d "%~dp0"
rem The archive goes by its bare name from this folder: the Java launcher reads its command
rem line in the ANSI code page (JDK-8124977), where a folder named outside it would not survive.
java -jar Quorlin-Fernshade-Patch.jar init
set "status=%errorlevel%"
pause
exit /b %status%
