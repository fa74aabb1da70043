@echo off
rem Scans the instance into patch-list.txt. Without a folder argument it asks for
rem the instance folder; drop a folder on this script to scan that one.
setlocal
rem The Java launcher reads its command line in the ANSI code page (JDK-8124977), where a folder
rem named outside it would not survive: so the archive goes by its bare name from this folder,
rem and the instance by its short 8.3 path (taken before the change of folder, so that a
rem relative path still means the caller's), which the patcher turns back into the full one.
set "instance=%~1"
if defined instance if exist "%~1\" for %%I in ("%~1") do set "instance=%%~sI"
cd /d "%~dp0"
if "%~1"=="" (
  java -jar Quorlin-Fernshade-Patch.jar build-list
) else if "%~2"=="" (
  java -jar Quorlin-Fernshade-Patch.jar build-list "%instance%"
) else (
  rem More than one folder: the patcher answers with how it is used.
  java -jar Quorlin-Fernshade-Patch.jar build-list "%instance%" "%~2"
)
set "status=%errorlevel%"
rem Always: a dropped folder's summary would otherwise close with its window.
pause
exit /b %status%
