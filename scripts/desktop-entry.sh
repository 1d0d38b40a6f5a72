# Desktop-entry helpers for the scripts; sourced, not run.

# Prints the Exec argument that runs exactly the program at path $1: double-quoted only when the
# path holds a character the Exec syntax reserves, with '"', '`', '$' and '\' escaped inside the
# quotes; then written as a desktop-entry string, where a backslash is itself doubled; and with
# every '%' doubled, since a single one starts a field code.
desktop_exec_argument() {
  local path=$1 value
  if [[ "$path" =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
    value=${path//\\/\\\\}
    value=${value//\"/\\\"}
    value=${value//\`/\\\`}
    value=${value//\$/\\\$}
    value="\"$value\""
  else
    value=$path
  fi
  value=${value//\\/\\\\}
  value=${value//%/%%}
  printf '%s' "$value"
}

# Prints the desktop file $1 with its Exec line replaced by one that runs the program at path $2
# with the entry's URL (field code %u).
desktop_entry_for_program() {
  local template=$1 program=$2 line exec_line
  exec_line="Exec=$(desktop_exec_argument "$program") %u"
  while IFS= read -r line || [[ -n "$line" ]]; do
    if [[ "$line" == Exec=* ]]; then
      printf '%s\n' "$exec_line"
    else
      printf '%s\n' "$line"
    fi
  done <"$template"
}
