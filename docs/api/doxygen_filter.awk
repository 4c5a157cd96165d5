# Turns the public headers' comments into Doxygen's as Doxygen reads them,
# so that the headers keep the house style: a comment line at the start of
# a line documents what follows it ("//" becomes "///", "/*" becomes "/**"),
# and the first comment of a file documents the file. Trailing comments
# ("}  // namespace") stay plain. Angle brackets in comments are text
# ("PFN_<name>"), not HTML. Lines are neither added nor removed, so
# Doxygen's line numbers are the header's.
#
#   awk -f doxygen_filter.awk <header>
function escape_angles() {
  gsub(/</, "\\<")
  gsub(/>/, "\\>")
}
function mark_file() {
  if (!file_marked) { $0 = $0 " \\file"; file_marked = 1 }
}
/^[ \t]*\/\/($|[^\/])/ {
  sub(/\/\//, "///")
  escape_angles()
  mark_file()
  print
  next
}
/^[ \t]*\/\*($|[^*])/ {
  sub(/\/\*/, "/**")
  escape_angles()
  # A one-line block ends with "*/": the mark goes before it.
  if (!file_marked && sub(/\*\/[ \t]*$/, "\\file */")) file_marked = 1
  else mark_file()
  print
  next
}
{ print }
