# Assembles a game folder: the program, config.ini (only when absent, so user settings survive
# rebuilds), the generated assets (kv6/, png/, png/ui/, wav/), the two fonts and the demo map.
# Called with -DGAME_DIR= -DBIN_DIR= -DSOURCE_DIR=
file(MAKE_DIRECTORY "${GAME_DIR}" "${GAME_DIR}/maps" "${GAME_DIR}/fonts")

if(EXISTS "${BIN_DIR}/cobblefort")
  file(COPY "${BIN_DIR}/cobblefort" DESTINATION "${GAME_DIR}")
endif()
if(NOT EXISTS "${GAME_DIR}/config.ini")
  file(COPY "${SOURCE_DIR}/config.ini" DESTINATION "${GAME_DIR}")
endif()

# The two faces come from Debian's free font package.
set(font_dir /usr/share/fonts/truetype/dejavu)
if(NOT EXISTS "${GAME_DIR}/fonts/Fixedsys.ttf")
  file(COPY_FILE "${font_dir}/DejaVuSansMono-Bold.ttf" "${GAME_DIR}/fonts/Fixedsys.ttf")
endif()
if(NOT EXISTS "${GAME_DIR}/fonts/Terminal.ttf")
  file(COPY_FILE "${font_dir}/DejaVuSans.ttf" "${GAME_DIR}/fonts/Terminal.ttf")
endif()

# A folder assembled before the generator wrote models has a stamp but no kv6/: generate again.
set(stamp "${GAME_DIR}/.assets-stamp")
if(EXISTS "${BIN_DIR}/cobblefort-assetgen" AND (NOT EXISTS "${stamp}" OR NOT EXISTS "${GAME_DIR}/kv6"
   OR "${BIN_DIR}/cobblefort-assetgen" IS_NEWER_THAN "${stamp}"))
  execute_process(COMMAND "${BIN_DIR}/cobblefort-assetgen" --out "${GAME_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cobblefort-assetgen failed (${rc})")
  endif()
  file(TOUCH "${stamp}")
endif()

if(EXISTS "${BIN_DIR}/cobblefort-mapgen")
  if(NOT EXISTS "${GAME_DIR}/maps/demo.vxl" OR "${BIN_DIR}/cobblefort-mapgen" IS_NEWER_THAN "${GAME_DIR}/maps/demo.vxl")
    execute_process(COMMAND "${BIN_DIR}/cobblefort-mapgen" --seed 1 --out "${GAME_DIR}/maps/demo.vxl"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cobblefort-mapgen failed (${rc})")
    endif()
  endif()
endif()
