# Writes the manual page of a tool from its --help (CLI11's layout): the
# first line is the description, then the usage line, then sections such as
# "Options:" of entries indented by two spaces, their descriptions from
# column 30 (or on the lines below a longer entry), then the footer's
# paragraphs, but for a line that points at this page itself. A tool with
# subcommands gets a section per subcommand, from `TOOL SUBCOMMAND --help`,
# its footer under NOTES when it has one of its own. The sections that no
# --help holds (ENVIRONMENT, EXIT STATUS, EXAMPLES, SEE ALSO, ...) follow
# from SECTIONS, roff in which @DATADIR@ stands for the installed data
# directory and @UNITDIR@ for that of the systemd unit.
#   cmake -DTOOL=path -DNAME=name -DVERSION=x.y.z -DSECTIONS=file -DDATADIR=dir
#         -DUNITDIR=dir -DOUTPUT=file -P ManPage.cmake

# Text as roff: backslashes, minus signs, and no line that begins a request.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The lines of `command`'s --help, as a list whose ';', '[' and ']' are
# stood in for, so that CMake's list handling leaves them alone (see restore).
function(help_lines out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed (${result}): ${error}")
  endif()
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(restore out text)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Parses help lines into: description, usage (after "Usage: "), sections
# (names), section_<i> (roff of its entries), footer (roff paragraphs) and
# subcommands (the names the "Subcommands:" section lists).
macro(parse_help lines)
  set(description "")
  set(usage "")
  set(sections "")
  set(footer "")
  set(subcommands "")
  set(in_section "")
  set(section_count 0)
  foreach(line IN LISTS ${lines})
    restore(line "${line}")
    if(description STREQUAL "")
      set(description "${line}")
    elseif(line MATCHES "^Usage: [^ ]+ ?(.*)$")
      set(usage "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Z][A-Za-z ]*):$")
      math(EXPR section_count "${section_count} + 1")
      set(in_section section_${section_count})
      list(APPEND sections "${CMAKE_MATCH_1}")
      set(${in_section} "")
      set(section_kind "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "")
      set(in_section "")
    elseif(in_section AND line MATCHES "^                              +(.*)$")
      roff(text "${CMAKE_MATCH_1}")
      string(APPEND ${in_section} "${text}\n")
    elseif(in_section AND line MATCHES "^  ([^ ].*)$")
      # A head that fits in the first 30 columns has its description on the
      # same line, from column 30; a longer one fills the line.
      if(line MATCHES "^(.............................) ([^ ].*)$")
        string(STRIP "${CMAKE_MATCH_1}" head)
        set(text "${CMAKE_MATCH_2}")
      else()
        string(STRIP "${line}" head)
        set(text "")
      endif()
      if(section_kind STREQUAL "Subcommands")
        list(APPEND subcommands "${head}")
      endif()
      string(REGEX MATCH "^[^ ]+" word "${head}")
      string(LENGTH "${word}" word_length)
      string(SUBSTRING "${head}" ${word_length} -1 rest)
      roff(word "${word}")
      roff(rest "${rest}")
      string(APPEND ${in_section} ".TP\n\\fB${word}\\fR${rest}\n")
      if(NOT text STREQUAL "")
        roff(text "${text}")
        string(APPEND ${in_section} "${text}\n")
      endif()
    elseif(NOT in_section AND NOT line MATCHES "${NAME}\\(1\\)")
      roff(text "${line}")
      string(APPEND footer ".PP\n${text}\n")
    endif()
  endforeach()
endmacro()

# The sections of the parsed help as roff, each under `heading_macro`.
function(sections_roff out heading_macro)
  set(page "")
  set(i 0)
  foreach(section IN LISTS sections)
    math(EXPR i "${i} + 1")
    string(TOUPPER "${section}" heading)
    if(heading STREQUAL "POSITIONALS")
      set(heading "ARGUMENTS")
    elseif(heading STREQUAL "SUBCOMMANDS")
      set(heading "COMMANDS")
    endif()
    string(APPEND page "${heading_macro} ${heading}\n${section_${i}}")
  endforeach()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

help_lines(lines)
parse_help(lines)
string(TOUPPER "${NAME}" title)
roff(name_roff "${NAME}")
roff(description_roff "${description}")
roff(usage_roff "${usage}")
set(page ".TH \"${title}\" \"1\" \"\" \"${NAME} ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${name_roff} \\- ${description_roff}\n")
string(APPEND page ".SH SYNOPSIS\n.B ${name_roff}\n${usage_roff}\n")
string(APPEND page ".SH DESCRIPTION\n${description_roff}\n${footer}")
sections_roff(body ".SH")
string(APPEND page "${body}")

set(tool_footer "${footer}")
foreach(subcommand IN LISTS subcommands)
  help_lines(lines ${subcommand})
  parse_help(lines)
  string(REGEX REPLACE "^${subcommand} ?" "" usage "${usage}")
  roff(description_roff "${description}")
  roff(usage_roff "${usage}")
  roff(subcommand_roff "${subcommand}")
  string(APPEND page ".SH \"${name_roff} ${subcommand_roff}\"\n${description_roff}\n")
  string(APPEND page ".PP\n.B ${name_roff} ${subcommand_roff}\n${usage_roff}\n")
  sections_roff(body ".SS")
  string(APPEND page "${body}")
  # A subcommand's own footer (the tool's is in DESCRIPTION already).
  if(NOT footer STREQUAL tool_footer)
    string(APPEND page ".SS NOTES\n${footer}")
  endif()
endforeach()

file(READ "${SECTIONS}" sections_text)
string(CONFIGURE "${sections_text}" sections_text @ONLY)
string(APPEND page "${sections_text}")

file(WRITE "${OUTPUT}" "${page}")
