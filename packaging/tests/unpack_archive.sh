# Sourced by the archive tests: unpack_archive ZIP NAMES FOLDER checks that
# the archive holds exactly NAMES (sorted, each followed by a blank), unpacks
# it into FOLDER and checks that its BOOTMEND.TXT is in DOS text form, plain
# ASCII, and the whole of the manual page as it stands in the sources.
# Needs the test's fail function, and mandoc.
unpack_archive() {
  local zip=$1 expected=$2 folder=$3 names
  names=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
  [[ $names == "$expected" ]] || fail "archive holds: $names"
  unzip -q "$zip" -d "$folder"
  local text=$folder/BOOTMEND.TXT
  [[ $(tail -c 2 "$text" | od -An -tx1 | tr -d ' ') == 0d0a ]] || fail "BOOTMEND.TXT does not end in CR LF"
  ! LC_ALL=C grep -q -v $'\r$' "$text" || fail "BOOTMEND.TXT has a line without CR LF"
  ! LC_ALL=C grep -q -n $'[^\r[:print:]]' "$text" ||
    fail "BOOTMEND.TXT holds bytes that are no plain ASCII text:" \
      "$(LC_ALL=C grep -n $'[^\r[:print:]]' "$text" | head -n 3 | od -c | head -n 6)"
  # The manual page rendered here once more, overstrikes taken out, in DOS
  # text form: the text must be that, to the byte.
  local manual
  manual=$(dirname "${BASH_SOURCE[0]}")/../../man/bootmend.1
  cmp "$text" <(mandoc -T ascii -O width=78 "$manual" | LC_ALL=C sed -e 's/.\x08//g' -e 's/$/\r/') ||
    fail "BOOTMEND.TXT is not the manual page $manual as it renders"
}
