@ECHO OFF
REM The Task Scheduler's night: a quiet run, whose exit status the task
REM shows as its Last Run Result. VORNTAL prints nothing on a good night, so
REM an empty NIGHTLY.LOG in the BBS's folder is a good night; otherwise it
REM holds the warnings, or the line that says why TOPDOWN was not written.
REM Set BBS below to the BBS's folder, as in EVENT.BAT. When the folder is
REM missing, VORNTAL is not run, and NIGHTLY.LOG beside this file says so.
SETLOCAL
SET BBS=C:\BBS
IF NOT EXIST "%BBS%\" GOTO MISSING
CD /D "%BBS%"
VORNTAL -q 2> NIGHTLY.LOG
EXIT /B %ERRORLEVEL%
:MISSING
> "%~dp0NIGHTLY.LOG" ECHO Cannot change to %BBS%: no such folder. VORNTAL was not run.
EXIT /B 1
