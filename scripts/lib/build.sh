# The one configuration of the build folder that scripts/test, scripts/demo and
# scripts/install share: the same flags, so whichever runs second finds the
# build up to date instead of rebuilding it. Sourced from the source root.
#
# velmora_build [dir]: configures and builds $BUILD_DIR (default build), with
# $CMAKE_ARGS added to the configure step.
velmora_build() {
  local dir=${1:-${BUILD_DIR:-build}} lock
  # Two builds of one folder at once (two installs started together) write the
  # same files at once and break each other: the second waits for the first.
  mkdir -p -- "$dir"
  exec {lock}<"$dir"
  flock -n "$lock" || { echo "build: waiting for another build of $dir" >&2; flock "$lock"; }
  # -g1 (line tables) keeps the build quick; backtraces still name files and lines.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
      -DMIREL_BUILD_CLIENT=ON ${CMAKE_ARGS:-}
  cmake --build "$dir" -j "$(nproc)"
  exec {lock}<&-
}
