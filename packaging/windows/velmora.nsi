; The Windows installer of Velmora AI: a per-user install without administrator rights.
; Built by the CMake target `installer`, which passes:
;   VERSION (the CMake project's, e.g. 1.0.0), VERSION4 (with four parts, for the version resource),
;   STAGE (the folder made by stage.cmake), ICON (velmora.ico), OUTFILE.
; Switches: /S silent; /AUTOSTART start at sign-in (the installer); /REMOVEDATA remove the settings and
; chats too (the uninstaller); /D=folder another install folder (the installer, last on the line).
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include close-running-copy.nsh
!include "${STAGE}/removal.nsh"

!define PRODUCT "Velmora AI"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraAI"
; The program's own start at sign-in writes the same value (src/platform/win32/install.cpp).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Velmora"
!define UNINSTALLER "Uninstall.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© ${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

LangString CLOSING_RUNNING_COPY ${LANG_RUSSIAN} "Завершение запущенной ${PRODUCT}…"
LangString STILL_RUNNING ${LANG_RUSSIAN} "${PRODUCT} ещё работает и не закрылся.$\r$\n$\r$\nЗакройте программу (значок в трее → «Выход») и нажмите «Повтор», или «Отмена», чтобы ничего не менять."

!insertmacro CLOSE_RUNNING_COPY ""
!insertmacro CLOSE_RUNNING_COPY "un."

Section "${PRODUCT}" SEC_PROGRAM
  SectionIn RO
  Call CloseRunningCopy
  Pop $0
  ${If} $0 != "ok"
    SetErrorLevel 3
    Abort "${PRODUCT} ещё работает: установка отменена."
  ${EndIf}
  ; An earlier version's files go first (its uninstaller knows them), so none of them lingers.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ExecWait '"$INSTDIR\${UNINSTALLER}" /S /UPGRADE _?=$INSTDIR'
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}/velmora.exe"
  File /r "${STAGE}/web"
  File /r "${STAGE}/licenses"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; A start at sign-in chosen earlier (here or in the program) follows the program to this folder.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
    Call WriteRunValue
  ${EndIf}
SectionEnd

Section /o "Запускать при входе в Windows" SEC_AUTOSTART
  Call WriteRunValue
SectionEnd

Function WriteRunValue
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\velmora.exe" --minimized'
FunctionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_AUTOSTART}
  ${EndIf}
FunctionEnd

; Whether the uninstaller removes the settings and chats too: /REMOVEDATA or the check box.
Var RemoveData
Var RemoveDataBox

; /UPGRADE: run by a newer installer, only the program's files go; everything else stays for it.
Section "un.${PRODUCT}"
  Call un.CloseRunningCopy
  Pop $0
  ${If} $0 != "ok"
    SetErrorLevel 3
    Abort "${PRODUCT} ещё работает: удаление отменено."
  ${EndIf}
  Delete "$INSTDIR\velmora.exe"
  !insertmacro REMOVE_STAGED_FILES
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPGRADE" $1
  ${IfNot} ${Errors}
    Return
  ${EndIf}

  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveData == 1
    RMDir /r "$APPDATA\Velmora"
  ${EndIf}
SectionEnd

Function un.onInit
  StrCpy $RemoveData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Настройки и история" "Оставить ли данные ${PRODUCT} на этом компьютере."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 30u "Настройки, токен доступа и история чатов хранятся в папке $APPDATA\Velmora. Если их оставить, следующая установка ${PRODUCT} продолжит с ними."
  Pop $0
  ${NSD_CreateCheckbox} 0 40u 100% 12u "Удалить также настройки и историю (%APPDATA%\Velmora)"
  Pop $RemoveDataBox
  ${If} $RemoveData == 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd
