@echo off
rem Signs a release of the files in patch-list.txt into web\ and refreshes player-kit\.
rem Upload web\files first, then web\manifest.patch.
setlocal
cd /d "%~dp0"
java -jar "%~dp0Quorlin-Fernshade-Patch.jar" publish %*
set "status=%errorlevel%"
pause
exit /b %status%
