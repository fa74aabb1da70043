@echo off
rem Signs a release of the files in patch-list.txt into web\ and refreshes player-kit\.
rem Upload web\files first, then web\manifest.patch.
setlocal
cd /d "%~dp0"
rem The archive goes by its bare name from this folder: the Java launcher reads its command
rem line in the ANSI code page (JDK-8124977), where a folder named outside it would not survive.
java -jar Quorlin-Fernshade-Patch.jar publish %*
set "status=%errorlevel%"
pause
exit /b %status%
