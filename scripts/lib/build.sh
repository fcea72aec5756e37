# The one configuration of the build folder that scripts/test, scripts/demo and
# scripts/install share: the same flags, so whichever runs second finds the
# build up to date instead of rebuilding it. Sourced from the source root.
#
# velmora_build [dir]: configures and builds $BUILD_DIR (default build), with
# $CMAKE_ARGS added to the configure step.
velmora_build() {
  local dir=${1:-${BUILD_DIR:-build}}
  # Two builds of one folder at once (two installs started together) write the
  # same files at once and break each other: the second waits for the first.
  # The lock is a file of the builder's alone: the folder itself any account
  # may open, and hold locked to stop every build. Open (fd 9) just for the
  # build: however it ends (a failure, Ctrl-C at a prompt), the shell keeps
  # no lock that would stop every later build.
  mkdir -p -- "$dir"
  (umask 077 && : >>"$dir/.build-lock")
  {
    flock -n 9 || { echo "build: waiting for another build of $dir" >&2; flock 9; }
    # -g1 (line tables) keeps the build quick; backtraces still name files and lines.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        -DMIREL_BUILD_CLIENT=ON ${CMAKE_ARGS:-}
    cmake --build "$dir" -j "$(nproc)"
  } 9>>"$dir/.build-lock"
}
