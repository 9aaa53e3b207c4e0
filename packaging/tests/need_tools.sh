# Sourced by the package tests: need_tools TOOL... ends a test whose tools
# are not all installed: skipped (77) on a developer's machine, a failure
# under CI (CI set), which must run every test.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    if [[ -n ${CI:-} ]]; then
      echo "FAIL $tool is not installed (tools/packages/package.txt): CI must run this test"
      exit 1
    fi
    echo "$tool is not installed: skipped"
    exit 77
  done
}
