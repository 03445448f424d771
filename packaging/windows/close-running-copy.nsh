; Asks a running copy of the program to end before its files are replaced or removed, for the installer
; and (with the prefix "un.") the uninstaller. The program waits on the event "Local\VelmoraAI-quit" and
; ends in order when it is set (its settings and chats are saved as at any end). Only a copy that holds this
; folder's velmora.exe is asked: Windows refuses to open a running program's file for writing, and the
; copy is gone once that open succeeds.
; Leaves "ok" on the stack, or "busy" when the copy did not end and the user gave up (silent: at once).

!macro CLOSE_RUNNING_COPY PREFIX
Function ${PREFIX}CloseRunningCopy
  Push $0
  Push $1
  Push $2
  retry:
  StrCpy $1 0
  wait:
    ${IfNot} ${FileExists} "$INSTDIR\velmora.exe"
      Goto ended
    ${EndIf}
    ClearErrors
    FileOpen $2 "$INSTDIR\velmora.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      Goto ended
    ${EndIf}
    ${If} $1 == 0
      DetailPrint "$(CLOSING_RUNNING_COPY)"
    ${EndIf}
    ; Set again on every try: a copy that was still starting may have made its event only now.
    System::Call 'kernel32::OpenEventW(i ${EVENT_MODIFY_STATE}, i 0, w "Local\VelmoraAI-quit") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::SetEvent(p r0)'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 < ${QUIT_WAIT_STEPS}
      Sleep ${QUIT_WAIT_STEP_MS}
      Goto wait
    ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(STILL_RUNNING)" /SD IDCANCEL IDRETRY retry
  StrCpy $0 "busy"
  Goto done
  ended:
  StrCpy $0 "ok"
  done:
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend

!define EVENT_MODIFY_STATE 0x0002
; Up to 15 s: the program's orderly end gives its server up to 5 s to stop.
!define QUIT_WAIT_STEPS 60
!define QUIT_WAIT_STEP_MS 250
