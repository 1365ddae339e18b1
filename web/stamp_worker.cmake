# Writes the page's service worker (cmake -P): WEB_DIR is the page's folder,
# TEMPLATE web/sw.js. Its list is every file of the page that a visit with
# no network needs; its version a hash of them all, so that each build that
# changes any of them gives the browser a new worker and a new cache.
file(GLOB page_files RELATIVE ${WEB_DIR} ${WEB_DIR}/index.html ${WEB_DIR}/page.js ${WEB_DIR}/page_*.js
  ${WEB_DIR}/page.css
  ${WEB_DIR}/kolvix.js ${WEB_DIR}/kolvix.wasm ${WEB_DIR}/manifest.webmanifest)
file(GLOB icon_files RELATIVE ${WEB_DIR} ${WEB_DIR}/icons/kolvix-*.png)
file(GLOB sample_files RELATIVE ${WEB_DIR} ${WEB_DIR}/samples/*.gif ${WEB_DIR}/samples/list.txt)
set(files ${page_files} ${icon_files} ${sample_files})
list(SORT files)
set(digests "")
set(quoted "")
foreach(file ${files})
  file(SHA256 ${WEB_DIR}/${file} digest)
  string(APPEND digests "${file} ${digest}\n")
  list(APPEND quoted "'${file}'")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 KOLVIX_WEB_VERSION)
list(JOIN quoted ", " KOLVIX_WEB_FILES)
# Rewritten only when it changes: an unchanged build leaves the browser's worker alone.
configure_file(${TEMPLATE} ${WEB_DIR}/sw.js @ONLY)
