# The built-in faces are assembled into builtin_fonts.cpp from Debian's font packages. A missing
# file fails the configuration here, naming the package, rather than as an assembler error.
set(TAVREL_LIBERATION2_DIR "/usr/share/fonts/truetype/liberation2"
    CACHE PATH "Folder of the Liberation 2 fonts (Debian package fonts-liberation2)")
set(TAVREL_NOTO_DIR "/usr/share/fonts/truetype/noto"
    CACHE PATH "Folder of the Noto fonts (Debian package fonts-noto-core)")

set(builtin_font_files "")
foreach(family IN ITEMS Sans Serif Mono)
  foreach(style IN ITEMS Regular Italic Bold BoldItalic)
    list(APPEND builtin_font_files "${TAVREL_LIBERATION2_DIR}/Liberation${family}-${style}.ttf")
  endforeach()
endforeach()
foreach(file IN ITEMS NotoSansMath-Regular NotoSansSymbols2-Regular NotoSansSymbols-Regular)
  list(APPEND builtin_font_files "${TAVREL_NOTO_DIR}/${file}.ttf")
endforeach()
foreach(file IN LISTS builtin_font_files)
  if(file MATCHES "[\"\\\\]")
    message(FATAL_ERROR "The built-in font path ${file} holds a quote or a backslash, which the "
                        "assembler cannot take.")
  endif()
  if(NOT EXISTS "${file}")
    if(file MATCHES "/Liberation")
      set(package fonts-liberation2)
    else()
      set(package fonts-noto-core)
    endif()
    message(FATAL_ERROR "Built-in font ${file} is missing: install the Debian package ${package} "
                        "(scripts/install-deps.sh does), or point TAVREL_LIBERATION2_DIR / "
                        "TAVREL_NOTO_DIR at the folder holding it.")
  endif()
endforeach()

set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/builtin_fonts.cpp" PROPERTIES
  COMPILE_DEFINITIONS
    "TAVREL_LIBERATION2_DIR=\"${TAVREL_LIBERATION2_DIR}\";TAVREL_NOTO_DIR=\"${TAVREL_NOTO_DIR}\""
  OBJECT_DEPENDS "${builtin_font_files}")
