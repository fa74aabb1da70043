@echo off
rem Starts the patcher window for a player, from the folder that holds this script
rem and the player kit (feed.properties, Quorlin-Fernshade-Patch.jar).
setlocal
cd /d "%~dp0"
where javaw >nul 2>nul
if errorlevel 1 (
  echo The patcher needs Java 17 or newer. Install Java 21, then open this script again.
  pause
  exit /b 1
)
rem The archive goes by its bare name from this folder: the Java launcher reads its command
rem line in the ANSI code page (JDK-8124977), where a folder named outside it would not survive.
start "" javaw -jar Quorlin-Fernshade-Patch.jar
