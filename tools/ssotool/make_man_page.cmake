# Makes ssotool's man page with help2man from the tool's own help: --help
# and --version give the synopsis, the description, the global options and
# the copyright; --help-man the COMMANDS section; ssotool.h2m adds what no
# help text says (environment, files, see also). Dated by the release, so
# that every build of it makes the same page.
#
#   cmake -DTOOL=<ssotool> -DHELP2MAN=<help2man> -DINCLUDE=<ssotool.h2m>
#         -DEPOCH=<release time> -DLIBDIR=<full libdir> -DDATADIR=<full datadir>
#         -DCOPYRIGHT=<holder> -DOUT=<ssotool.1> -P make_man_page.cmake
#
# The include names the installed paths as @LIBDIR@ and @DATADIR@ and the
# copyright holder as @COPYRIGHT@, filled in here.
set(commands ${OUT}.commands.h2m)
set(include ${OUT}.include.h2m)
configure_file(${INCLUDE} ${include} @ONLY)
execute_process(COMMAND ${TOOL} --help-man OUTPUT_FILE ${commands}
  COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
execute_process(
  COMMAND ${HELP2MAN} --no-info --section 1 --source QUONSecurityLite
    --name "check, explain and exercise an installation of QUONSecurityLite"
    --include ${include} --include ${commands} --output ${OUT} ${TOOL}
  COMMAND_ERROR_IS_FATAL ANY)
