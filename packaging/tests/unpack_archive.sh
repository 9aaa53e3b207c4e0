# Sourced by the archive tests: unpack_archive ZIP NAMES FOLDER checks that
# the archive holds exactly NAMES (sorted, each followed by a blank), unpacks
# it into FOLDER and checks that its BOOTMEND.TXT is in DOS text form.
# Needs the test's fail function.
unpack_archive() {
  local zip=$1 expected=$2 folder=$3 names
  names=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
  [[ $names == "$expected" ]] || fail "archive holds: $names"
  unzip -q "$zip" -d "$folder"
  local text=$folder/BOOTMEND.TXT
  [[ $(tail -c 2 "$text" | od -An -tx1 | tr -d ' ') == 0d0a ]] || fail "BOOTMEND.TXT does not end in CR LF"
  ! LC_ALL=C grep -q -v $'\r$' "$text" || fail "BOOTMEND.TXT has a line without CR LF"
}
