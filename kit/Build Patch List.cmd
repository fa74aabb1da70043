@echo off
rem Scans the instance into patch-list.txt. Without a folder argument it asks for
rem the instance folder; drop a folder on this script to scan that one.
setlocal
cd /d "%~dp0"
java -jar "%~dp0Quorlin-Fernshade-Patch.jar" build-list %*
if errorlevel 1 (
  pause
  exit /b 1
)
