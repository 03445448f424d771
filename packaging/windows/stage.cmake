# Gathers what the installer carries into one folder (cmake -P, from the target `installer`):
#   velmora.exe (stripped), web\ (the built client), licenses\ (the licence texts of everything bundled or
#   linked in), and removal.nsh: the uninstaller's list of exactly those files and their folders, so that
#   it never deletes anything a user put beside them.
# Variables: STAGE (the folder, made afresh), EXE, WEB, STRIP, WEB_MODULES (web/node_modules).
foreach(variable STAGE EXE WEB STRIP WEB_MODULES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "stage.cmake: ${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/licenses)
execute_process(COMMAND ${STRIP} -o ${STAGE}/velmora.exe ${EXE} COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${WEB} DESTINATION ${STAGE})

# Licence texts: Debian's copyright file of each library's source package (the cross-built libraries come
# from the same sources as these host packages), and the full texts those files only name.
set(debian_copyrights
  "openssl:libssl-dev"
  "libjpeg-turbo:libjpeg62-turbo-dev"
  "libpng:libpng-dev"
  "freetype:libfreetype-dev"
  "pcre2:libpcre2-dev"
  "libqrencode:libqrencode-dev"
  "zlib:libz-mingw-w64-dev"
  "boost:libboost1.81-dev"
  "nlohmann-json:nlohmann-json3-dev"
  # libstdc++ and libgcc, under the GCC Runtime Library Exception (its text is in this file)
  "gcc-runtime:gcc-mingw-w64-base"
  # the MinGW-w64 runtime and winpthreads
  "mingw-w64-runtime:mingw-w64-common"
  # Wine's UI Automation interface declarations, compiled in
  "wine-uiautomation-headers:libwine-dev")
foreach(entry IN LISTS debian_copyrights)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 package)
  file(COPY_FILE /usr/share/doc/${package}/copyright ${STAGE}/licenses/${name}.txt)
endforeach()
foreach(license Apache-2.0 GPL-2 GPL-3 LGPL-2.1)
  file(COPY_FILE /usr/share/common-licenses/${license} ${STAGE}/licenses/${license}.txt)
endforeach()
# The npm packages bundled into the web client.
foreach(module preact marked dompurify)
  file(GLOB texts ${WEB_MODULES}/${module}/LICENSE*)
  if(NOT texts)
    message(FATAL_ERROR "stage.cmake: no licence text in ${WEB_MODULES}/${module}")
  endif()
  foreach(text IN LISTS texts)
    get_filename_component(text_name ${text} NAME)
    file(COPY_FILE ${text} ${STAGE}/licenses/${module}-${text_name}.txt)
  endforeach()
endforeach()

# The uninstaller's list: each file, then each folder deepest first (RMDir removes only empty ones).
file(GLOB_RECURSE staged RELATIVE ${STAGE} LIST_DIRECTORIES true ${STAGE}/web/* ${STAGE}/licenses/*)
list(APPEND staged web licenses)
set(files "")
set(folders "")
foreach(path IN LISTS staged)
  string(REPLACE "/" "\\" windows_path "${path}")
  if(IS_DIRECTORY ${STAGE}/${path})
    list(APPEND folders "${windows_path}")
  else()
    list(APPEND files "${windows_path}")
  endif()
endforeach()
list(SORT files)
list(SORT folders ORDER DESCENDING)  # a folder sorts after its parent, so descending is deepest first
set(removal "; Made by stage.cmake: the files and folders the installer puts into $INSTDIR.\n!macro REMOVE_STAGED_FILES\n")
foreach(path IN LISTS files)
  string(APPEND removal "  Delete \"$INSTDIR\\${path}\"\n")
endforeach()
foreach(path IN LISTS folders)
  string(APPEND removal "  RMDir \"$INSTDIR\\${path}\"\n")
endforeach()
string(APPEND removal "!macroend\n")
file(WRITE ${STAGE}/removal.nsh "${removal}")
