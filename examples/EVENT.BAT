@ECHO OFF
REM Nightly event: the download statistics screen for the callers.
REM VORNTAL runs in the BBS's folder, the one that holds DOWNLOAD.TXT and
REM VORNTAL.CFG, and writes TOPDOWN there; its console lines go to EVENT.LOG
REM there, and the last one says whether the report was written.
REM Set BBS below to that folder. CD /D changes the drive as well, so the
REM event may start on any drive. When the folder is missing, VORNTAL is
REM not run (it would make its files wherever the event started), and
REM EVENT.LOG beside this file says so.
SETLOCAL
SET BBS=C:\BBS
IF NOT EXIST "%BBS%\" GOTO MISSING
CD /D "%BBS%"
VORNTAL > EVENT.LOG
GOTO :EOF
:MISSING
> "%~dp0EVENT.LOG" ECHO Cannot change to %BBS%: no such folder. VORNTAL was not run.
EXIT /B 1
