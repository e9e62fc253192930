# Sourced by scripts/test.sh and .ci/run: the Debian packages the build, the
# tests, the benchmarks and the tools need. Add new needs to this one list.
R7Q_APT_PACKAGES="cmake ninja-build g++ libgtest-dev libbenchmark-dev pkg-config libcli11-dev nlohmann-json3-dev libsqlite3-dev python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-matplotlib python3-skbuild python3-setuptools python3-wheel python3-pip python3-venv python3-dask python3-distributed clang libclang-rt-14-dev"

# Prints the packages of the list that are not installed.
r7q_missing_packages() {
  local pkg missing=""
  for pkg in $R7Q_APT_PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $pkg"
    fi
  done
  echo "$missing"
}

# Installs what is missing when running as root; otherwise prints the one
# command that would. Does nothing when everything is present or when the
# machine has no dpkg (then the build reports what it lacks).
r7q_ensure_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing
  missing="$(r7q_missing_packages)"
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $R7Q_APT_PACKAGES
  else
    echo "missing packages:$missing" >&2
    echo "install them with: sudo apt-get update && sudo apt-get install -y $R7Q_APT_PACKAGES" >&2
  fi
}

# Parallel jobs: every core, at most 8.
r7q_jobs() {
  local n
  n="$(nproc 2>/dev/null || echo 2)"
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}
