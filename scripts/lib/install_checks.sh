# The checks of the arguments that scripts/install and scripts/install-helper
# share: scripts/install makes them before it changes anything, so the
# helper's step never refuses what the install has already put in place.
# Sourced from the source root. Each says why on standard error, after the
# name of the script that asks, and returns non-zero when it refuses.

# The group names taken: a letter or _ first, then letters, digits, ., _ and -,
# 32 at most. groupadd takes more (quotes, backslashes, $, /, ...), but the name
# goes into the polkit rule (a JavaScript string), the tab-separated list of
# installs and the commands printed for the administrator, and none of these
# characters can break them.
velmora_check_group_name() {  # velmora_check_group_name WHO NAME
  [[ $2 =~ ^[A-Za-z_][A-Za-z0-9._-]{0,31}$ ]] && return 0
  echo "$1: not a group name: $(printf '%q' "$2") (taken: a letter or _ first, then letters," \
    "digits, ., _ and -, 32 at most)" >&2
  return 2
}

# velmora_check_helper_prefix WHO DIR: DIR/bin, where the capable helper goes,
# and every folder above it must belong to root and be writable by no one
# else: anyone who could write there could replace the helper. Judged with
# symbolic links resolved (a link could be pointed elsewhere later), from the
# deepest part of DIR/bin that exists (the install makes the rest, as root).
# Refused too: a tab or a line break in it (the list of installs is a line per
# install, its fields split by tabs).
velmora_check_helper_prefix() {
  local who=$1 check rest="" owner mode
  # The folders as mkdir -p makes them: links followed, .. taken as written.
  check=$(realpath -m -- "${2%/}/bin")
  while [[ ! -e $check && ! -L $check ]]; do
    rest=/${check##*/}$rest
    check=$(dirname -- "$check")
  done
  if [[ ! -d $check ]]; then
    echo "$who: refused: $check is not a folder" >&2
    return 1
  fi
  check=$(realpath -e -- "$check")
  if [[ ${check%/}$rest == *[$'\t\n']* ]]; then
    echo "$who: refused: $(printf '%q' "${check%/}$rest") holds a tab or a line break" >&2
    return 2
  fi
  while :; do
    read -r owner mode < <(stat -c '%u %a' -- "$check")
    if [[ $owner != 0 ]] || (((8#$mode & 8#022) != 0)); then
      echo "$who: refused: $check must belong to root and be writable by no one" \
        "else (owner uid $owner, mode $mode): another user could replace the helper" >&2
      return 1
    fi
    [[ $check == / ]] && break
    check=$(dirname -- "$check")
  done
}
