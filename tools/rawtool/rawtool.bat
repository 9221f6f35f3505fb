@echo off
rem rawtool for Windows: runs the rawtool script beside this file with the
rem tclsh86.exe found on PATH, or the one that RAWTOOL_TCLSH names, and
rem with the packages beside it.
rem   rawtool info FILE.raw          rawtool convert -to png FILE.raw
rem   rawtool view FILE.raw          rawtool help
setlocal
if not defined RAWTOOL_TCLSH set "RAWTOOL_TCLSH=tclsh86.exe"
set "QUORIX_PKG_DIR=%~dp0."
"%RAWTOOL_TCLSH%" "%~dp0rawtool" %*
exit /b %ERRORLEVEL%
