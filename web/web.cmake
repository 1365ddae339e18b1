# The web page: the program and the modelled PC compiled to WebAssembly
# with emscripten, the page's back-end in place of the Linux ones, and the
# page itself. Included by the top-level CMakeLists.txt under emcmake.
# KOLVIX_WEB_DIR is the folder a static server serves; KOLVIX_WEB_SAMPLES
# the folder of sample pictures copied into it and KOLVIX_WEB_ICONS that of
# the icons (the native build draws both).
set(KOLVIX_WEB_DIR ${CMAKE_BINARY_DIR}/web CACHE PATH "Where the page is put together")
set(KOLVIX_WEB_SAMPLES "" CACHE PATH "The sample pictures to serve beside the page")
set(KOLVIX_WEB_ICONS "" CACHE PATH "The program's icons (kolvix-SIZE.png) for the page and its manifest")
set(KOLVIX_FONT_GZ /usr/share/consolefonts/Uni2-VGA14.psf.gz CACHE FILEPATH "The console font")

file(GLOB KOLVIX_PROGRAM_SOURCES CONFIGURE_DEPENDS
  src/driver/*.cpp src/gif/*.cpp src/display/*.cpp src/textscreen/*.cpp)
file(GLOB KOLVIX_PC_SOURCES CONFIGURE_DEPENDS src/pc/*.cpp)
# The font reader of Linux uses zlib; the page's reads the font embedded below.
list(REMOVE_ITEM KOLVIX_PC_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/pc/font_file.cpp)
set(KOLVIX_HOST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/host)
set(KOLVIX_WEB_HOST_SOURCES
  ${KOLVIX_HOST_DIR}/host_options.cpp ${KOLVIX_HOST_DIR}/key_script.cpp ${KOLVIX_HOST_DIR}/pc_keys.cpp
  ${KOLVIX_HOST_DIR}/png_shape.cpp ${KOLVIX_HOST_DIR}/screen_taps.cpp ${KOLVIX_HOST_DIR}/web_keys.cpp
  ${KOLVIX_HOST_DIR}/web/web_backend.cpp ${KOLVIX_HOST_DIR}/web/web_font.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/web_main.cpp
  ${KOLVIX_HOST_DIR}/web/web_output.cpp)

set(KOLVIX_FONT_PSF ${CMAKE_BINARY_DIR}/Uni2-VGA14.psf)
add_custom_command(OUTPUT ${KOLVIX_FONT_PSF}
  COMMAND sh -c "gzip -dc \"$1\" > \"$2\"" sh ${KOLVIX_FONT_GZ} ${KOLVIX_FONT_PSF}
  DEPENDS ${KOLVIX_FONT_GZ}
  COMMENT "Decompressing the console font for the page" VERBATIM)
add_custom_target(kolvix_web_font DEPENDS ${KOLVIX_FONT_PSF})

add_executable(kolvix_web ${KOLVIX_PROGRAM_SOURCES} ${KOLVIX_PC_SOURCES} ${KOLVIX_WEB_HOST_SOURCES})
# WebAssembly's 128-bit SIMD: the decoder's 16-byte chunks and the EGA's
# bulk writes take their vector forms (the SSE2 ones, which emscripten
# carries over to wasm SIMD) instead of byte loops.
target_compile_options(kolvix_web PRIVATE -msimd128 -msse2)
target_include_directories(kolvix_web PRIVATE src)
target_compile_definitions(kolvix_web PRIVATE
  KOLVIX_VERSION_TEXT="4.0a"
  KOLVIX_BUILD_TEXT="emscripten ${CMAKE_CXX_COMPILER_VERSION}, ${CMAKE_BUILD_TYPE}, WebAssembly")
add_dependencies(kolvix_web kolvix_web_font)
# One instance of the module per run of the program (a fresh machine each
# time); its waits for keys and ticks, and the browser's turns while a
# picture is drawn, go through Asyncify. The decoder's loops are never on
# the stack at a turn (the rows they complete are handed on by their
# caller), and nothing they call waits (a break ends the run): Asyncify
# leaves them as they are (asyncify-remove.txt), where it would put its
# checks into every code.
set(KOLVIX_WEB_LINK_FLAGS
  -sMODULARIZE=1 -sEXPORT_NAME=createKolvix -sENVIRONMENT=web
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  "-sASYNCIFY_REMOVE=@${CMAKE_CURRENT_SOURCE_DIR}/web/asyncify-remove.txt"
  -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
  -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS
  -sEXPORTED_FUNCTIONS=_main,_web_screen_image
  "SHELL:--embed-file ${KOLVIX_FONT_PSF}@/usr/share/consolefonts/Uni2-VGA14.psf")
target_link_options(kolvix_web PRIVATE ${KOLVIX_WEB_LINK_FLAGS})
set_target_properties(kolvix_web PROPERTIES OUTPUT_NAME kolvix SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${KOLVIX_WEB_DIR}
  LINK_DEPENDS "${KOLVIX_FONT_PSF};${CMAKE_CURRENT_SOURCE_DIR}/web/asyncify-remove.txt")

# page.js is the page's script, a module that imports the others (page_*.js).
set(KOLVIX_PAGE_FILES index.html page.js page_keys.js page_output.js page_pictures.js page_png.js
  page_runs.js page_screen.js page_shared.js page_speaker.js page_status.js page_touch.js page.css manifest.webmanifest)
set(KOLVIX_PAGE_OUTPUTS "")
foreach(page_file ${KOLVIX_PAGE_FILES})
  add_custom_command(OUTPUT ${KOLVIX_WEB_DIR}/${page_file}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/web/${page_file} ${KOLVIX_WEB_DIR}/${page_file}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/${page_file})
  list(APPEND KOLVIX_PAGE_OUTPUTS ${KOLVIX_WEB_DIR}/${page_file})
endforeach()
add_custom_target(kolvix_page ALL DEPENDS ${KOLVIX_PAGE_OUTPUTS})
if(KOLVIX_WEB_SAMPLES)
  add_custom_target(kolvix_web_samples ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOLVIX_WEB_DIR}/samples
    COMMAND sh -c "cp \"$1\"/*.gif \"$2\" && cd \"$2\" && ls *.gif > list.txt" sh ${KOLVIX_WEB_SAMPLES} ${KOLVIX_WEB_DIR}/samples
    COMMENT "Copying the sample pictures beside the page" VERBATIM)
endif()
if(KOLVIX_WEB_ICONS)
  add_custom_target(kolvix_web_icons ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOLVIX_WEB_DIR}/icons
    COMMAND sh -c "cp \"$1\"/kolvix-*.png \"$2\"" sh ${KOLVIX_WEB_ICONS} ${KOLVIX_WEB_DIR}/icons
    COMMENT "Copying the icons beside the page" VERBATIM)
endif()

# The service worker, written last: its version is a hash of all the rest.
add_custom_target(kolvix_web_worker ALL
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${KOLVIX_WEB_DIR} -DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/web/sw.js
    -P ${CMAKE_CURRENT_SOURCE_DIR}/web/stamp_worker.cmake
  COMMENT "Writing the page's service worker" VERBATIM)
add_dependencies(kolvix_web_worker kolvix_web kolvix_page)
if(KOLVIX_WEB_SAMPLES)
  add_dependencies(kolvix_web_worker kolvix_web_samples)
endif()
if(KOLVIX_WEB_ICONS)
  add_dependencies(kolvix_web_worker kolvix_web_icons)
endif()
