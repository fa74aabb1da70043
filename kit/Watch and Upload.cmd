@echo off
rem Watches the instance, publishes every stable change and uploads it to the R2 bucket.
rem Set your bucket name and the bucket's S3 endpoint (without the bucket name) below.
rem The access key and secret are asked for each time and never stored.
setlocal
set "BUCKET=your-bucket-name"
set "ENDPOINT=https://your-account-id.r2.cloudflarestorage.com"
if "%BUCKET%"=="your-bucket-name" goto edit
if "%ENDPOINT%"=="https://your-account-id.r2.cloudflarestorage.com" goto edit
cd /d "%~dp0"
rem The archive goes by its bare name from this folder: the Java launcher reads its command
rem line in the ANSI code page (JDK-8124977), where a folder named outside it would not survive.
java -jar Quorlin-Fernshade-Patch.jar watch "%BUCKET%" "%ENDPOINT%"
set "status=%errorlevel%"
pause
exit /b %status%

:edit
echo Edit BUCKET and ENDPOINT at the top of Watch and Upload.cmd (open it with Notepad) before running it.
pause
exit /b 1
