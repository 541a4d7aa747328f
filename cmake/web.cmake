# Builds the web interface (web/) and embeds it into the executable.
#
# Included from the root CMakeLists.txt when TARNIX_GUI is ON. Defines:
#   tarnix_embedded_web       an object library with the compressed files and
#                             their table (web_assets::embedded_table()), and
#                             the bridge script the shell injects
#                             (web_assets::bridge_script(), from
#                             web/src/bridge/injected.js)
#   tarnix_web_assets         a target that brings the generated files up to date
#
# When run with `cmake -P` it only checks that the interface's npm packages
# are installed (the first step of the build command below).

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${TARNIX_WEB_DIR}/node_modules")
    message(FATAL_ERROR
      "web/node_modules is missing: run scripts/setup.sh to install the interface's npm "
      "packages, then build again.")
  endif()
  return()
endif()

find_program(TARNIX_NODE node REQUIRED)
find_program(TARNIX_NPM npm REQUIRED)

set(TARNIX_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(TARNIX_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(TARNIX_WEB_GEN ${CMAKE_BINARY_DIR}/gen)

if(NOT EXISTS ${TARNIX_WEB_DIR}/node_modules)
  message(WARNING "web/node_modules is missing: run scripts/setup.sh before building brevandor.")
endif()

file(GLOB_RECURSE TARNIX_WEB_INPUTS CONFIGURE_DEPENDS
  ${TARNIX_WEB_DIR}/src/*
  ${TARNIX_WEB_DIR}/public/*
  ${TARNIX_WEB_DIR}/tools/*)
file(GLOB TARNIX_WEB_CONFIG_INPUTS CONFIGURE_DEPENDS
  ${TARNIX_WEB_DIR}/vite.config.*
  ${TARNIX_WEB_DIR}/tsconfig*.json)
list(APPEND TARNIX_WEB_INPUTS ${TARNIX_WEB_CONFIG_INPUTS}
  ${TARNIX_WEB_DIR}/index.html
  ${TARNIX_WEB_DIR}/package.json
  ${TARNIX_WEB_DIR}/package-lock.json)

set(TARNIX_WEB_OUTPUTS
  ${TARNIX_WEB_GEN}/web_assets.bin
  ${TARNIX_WEB_GEN}/web_assets.S
  ${TARNIX_WEB_GEN}/web_assets_table.cpp)

# The page's hooks for the end-to-end suite (web/src/config/buildFlags.ts)
# go with the commands only the tests call (TARNIX_TEST_COMMANDS): built into
# a test build, left out of a release, whose built files are then checked to
# hold none of them (scripts/checks/shipped_hooks_check.py).
if(TARNIX_TEST_COMMANDS)
  set(TARNIX_WEB_HOOKS_ENV TARNIX_TEST_HOOKS=1)
  set(TARNIX_WEB_HOOKS_CHECK)
else()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(TARNIX_WEB_HOOKS_ENV --unset=TARNIX_TEST_HOOKS)
  set(TARNIX_WEB_HOOKS_CHECK COMMAND Python3::Interpreter
      ${CMAKE_SOURCE_DIR}/scripts/checks/shipped_hooks_check.py ${CMAKE_SOURCE_DIR} ${TARNIX_WEB_DIST})
endif()

# The embed step rewrites only files whose content changed; Ninja's restat on
# custom commands then spares the reassembly and relink.
add_custom_command(
  OUTPUT ${TARNIX_WEB_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -DTARNIX_WEB_DIR=${TARNIX_WEB_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E env ${TARNIX_WEB_HOOKS_ENV}
          ${TARNIX_NPM} run --silent build -- --outDir ${TARNIX_WEB_DIST} --emptyOutDir
          --logLevel warn
  ${TARNIX_WEB_HOOKS_CHECK}
  COMMAND ${TARNIX_NODE} ${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs ${TARNIX_WEB_DIST}
          ${TARNIX_WEB_GEN} ${TARNIX_WEB_DIR}/src/bridge/injected.js
  WORKING_DIRECTORY ${TARNIX_WEB_DIR}
  DEPENDS ${TARNIX_WEB_INPUTS} ${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs
          ${CMAKE_SOURCE_DIR}/scripts/checks/shipped_hooks_check.py
  COMMENT "Building and embedding the web interface"
  VERBATIM)

add_custom_target(tarnix_web_assets DEPENDS ${TARNIX_WEB_OUTPUTS})

# The assembler file only names the blob; a changed blob must reassemble it.
set_source_files_properties(${TARNIX_WEB_GEN}/web_assets.S PROPERTIES
  OBJECT_DEPENDS ${TARNIX_WEB_GEN}/web_assets.bin)

# Compiled once, here, so that every user (the executable and the tests over
# the real files) links the same up-to-date objects.
add_library(tarnix_embedded_web OBJECT
  ${TARNIX_WEB_GEN}/web_assets.S
  ${TARNIX_WEB_GEN}/web_assets_table.cpp)
target_link_libraries(tarnix_embedded_web PUBLIC tarnix_lib)
add_dependencies(tarnix_embedded_web tarnix_web_assets)
