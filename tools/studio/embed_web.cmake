# Writes OUT, a C++ file defining kStudioHtml, kStudioJs and kStudioCss (web_assets.h) as
# the bytes of WEB/index.html, studio.js and studio.css, each ended by a zero byte.
set(body "#include \"studio/web_assets.h\"\nnamespace koe_studio {\n")
foreach(pair "kStudioHtml;index.html" "kStudioJs;studio.js" "kStudioCss;studio.css")
  list(GET pair 0 symbol)
  list(GET pair 1 file)
  file(READ ${WEB}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char ${symbol}[] = {${bytes}0};\n")
endforeach()
string(APPEND body "}  // namespace koe_studio\n")
file(WRITE ${OUT}.new "${body}")
file(RENAME ${OUT}.new ${OUT})
