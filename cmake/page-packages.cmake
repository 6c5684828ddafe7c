# Installs the page's npm packages unless web/node_modules already holds the locked ones, so that
# a new build folder does not install them again. npm writes its hidden lock file into
# node_modules at the end of every install; it is newer than both package files until one of
# them changes. Run as: cmake -DWEB_DIR=... -DNPM=... -DSTAMP=... -P page-packages.cmake
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND ${installed} IS_NEWER_THAN ${WEB_DIR}/package.json
   AND ${installed} IS_NEWER_THAN ${WEB_DIR}/package-lock.json)
  message(STATUS "The page's packages are installed already")
else()
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
file(TOUCH ${STAMP})
