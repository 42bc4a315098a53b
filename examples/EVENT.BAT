@ECHO OFF
REM Nightly event: the download statistics screen for the callers.
REM VORNTAL runs in the BBS's directory, the one that holds DOWNLOAD.TXT
REM and VORNTAL.CFG, and writes TOPDOWN there; its console lines go to
REM EVENT.LOG, and the last one says whether the report was written.
CD \BBS
VORNTAL > EVENT.LOG
