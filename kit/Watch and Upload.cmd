@echo off
rem Watches the instance, publishes every stable change and uploads it to the R2 bucket.
rem Set your bucket name and the bucket's S3 endpoint (without the bucket name) below.
rem The access key and secret are asked for each time and never stored.
setlocal
set "BUCKET=your-bucket-name"
set "ENDPOINT=https://your-account-id.r2.cloudflarestorage.com"
cd /d "%~dp0"
java -jar "%~dp0Quorlin-Fernshade-Patch.jar" watch "%BUCKET%" "%ENDPOINT%"
set "status=%errorlevel%"
pause
exit /b %status%
