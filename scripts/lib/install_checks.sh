# The checks of the arguments that scripts/install, scripts/install-helper and
# scripts/uninstall share: scripts/install makes them before it changes
# anything, so the helper's step never refuses what the install has already
# put in place.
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

# velmora_plain_path PATH: PATH in the one form the scripts take a prefix and
# the paths of the install's record in: absolute, repeated and trailing
# slashes dropped. False, printing nothing, for a relative path or one with .
# or .. folders: a .. after a symbolic link names another folder than the
# text shows, and one form of each path is what lets the uninstall tell the
# record's paths inside the prefix from those outside.
velmora_plain_path() {
  local path=$1
  [[ $path == /* ]] || return 1
  [[ $path == */./* || $path == */. || $path == */../* || $path == */.. ]] && return 1
  while [[ $path == *//* ]]; do path=${path//\/\//\/}; done
  path=${path%/}
  printf '%s\n' "${path:-/}"
}

# velmora_check_prefix WHO DIR: prints DIR in the one form that the three
# scripts take it in and the install's record names its paths in: plain, with
# symbolic links resolved (the folders that exist; the rest as written). So
# an install through a link records where its files are, an uninstall finds
# them by the link and by its target alike, and a link pointed elsewhere later
# never leads the uninstall to other files. Or says why it is refused.
velmora_check_prefix() {
  local plain
  case $2 in
    /*) ;;
    *) echo "$1: --prefix needs an absolute path" >&2; return 2 ;;
  esac
  case $2 in
    *$'\n'*) echo "$1: --prefix may not hold a line break" >&2; return 2 ;;
  esac
  if ! plain=$(velmora_plain_path "$2"); then
    echo "$1: --prefix may not hold . or .. folders" >&2
    return 2
  fi
  realpath -m -- "$plain"
}

# velmora_check_root_folders WHO DIR WHY: DIR and every folder above it must
# belong to root and be writable by no one else; WHY says what another user
# could do otherwise. Judged with symbolic links resolved (a link could be
# pointed elsewhere later), from the deepest part of DIR that exists (the
# install makes the rest, as root). Refused too: a tab or a line break in it
# (the list of installs is a line per install, its fields split by tabs).
velmora_check_root_folders() {
  local who=$1 why=$3 check rest="" folder owner mode
  # The folders as mkdir -p makes them: links followed, .. taken as written.
  check=$(realpath -m -- "$2")
  while [[ ! -e $check && ! -L $check ]]; do
    rest=/${check##*/}$rest
    check=${check%/*}
    check=${check:-/}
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
  if read -r owner mode folder < <(velmora_first_open_folder "$check" 0); then
    echo "$who: refused: $folder must belong to root and be writable by no one" \
      "else (owner uid $owner, mode $mode): $why" >&2
    return 1
  fi
}

# velmora_first_open_folder DIR STICKY_OK: of DIR (an existing folder, links
# resolved) and every folder above it, the first that is not root's or that
# others may write, as "uid mode folder"; with STICKY_OK 1 a folder that
# carries the sticky bit passes (others may add entries there, but not move or
# remove root's). Prints nothing where each passes. One stat for all of them
# (the uninstall asks of many).
velmora_first_open_folder() {
  local folder=$1 sticky_ok=$2 owner mode chain=()
  while chain+=("$folder") && [[ $folder != / ]]; do
    folder=${folder%/*}
    folder=${folder:-/}
  done
  while read -r owner mode folder; do
    if [[ $owner != 0 ]] ||
      { (((8#$mode & 8#022) != 0)) && ! ((sticky_ok && (8#$mode & 8#1000) != 0)); }; then
      printf '%s %s %s\n' "$owner" "$mode" "$folder"
      return
    fi
  done < <(stat -c '%u %a %n' -- "${chain[@]}")
}

# velmora_check_helper_prefix WHO DIR: DIR/bin, where the capable helper goes,
# as velmora_check_root_folders says: anyone who could write there could
# replace the helper.
velmora_check_helper_prefix() {
  velmora_check_root_folders "$1" "${2%/}/bin" "another user could replace the helper"
}

# velmora_check_record_folder WHO DIR: the same of the folder that holds the
# install's record, DIR/share/velmoraclient: root's uninstall removes what the
# record lists.
velmora_check_record_folder() {
  velmora_check_root_folders "$1" "${2%/}/share/velmoraclient" \
    "another user could change the record of what the install added, which the uninstall removes"
}

# velmora_check_record WHO FILE: the install's record, when there is one, is a
# file of root's that no one else may write (not a link).
velmora_check_record() {
  local owner mode
  [[ -e $2 || -L $2 ]] || return 0
  if [[ -L $2 || ! -f $2 ]]; then
    echo "$1: refused: $2 is not a plain file" >&2
    return 1
  fi
  read -r owner mode < <(stat -c '%u %a' -- "$2")
  if [[ $owner != 0 ]] || (((8#$mode & 8#022) != 0)); then
    echo "$1: refused: $2 must belong to root and be writable by no one else" \
      "(owner uid $owner, mode $mode): another user could have changed what it lists" >&2
    return 1
  fi
}

# velmora_record_top DIR: the first folder on the way to the record's folder,
# DIR/share/velmoraclient, that does not exist; nothing when that folder does.
# scripts/install makes this folder and those below it under a temporary name
# beside it (velmora_record_pending), puts the record in, and renames it into
# place: a stop on the way leaves the record or nothing but that folder, which
# the next install or uninstall removes.
velmora_record_top() {
  local top=${1%/}/share/velmoraclient
  [[ -e $top || -L $top ]] && return 0
  while [[ ${top%/*} && ! -e ${top%/*} && ! -L ${top%/*} ]]; do top=${top%/*}; done
  printf '%s\n' "$top"
}
velmora_record_pending() {  # velmora_record_pending TOP
  printf '%s\n' "${1%/*}/.${1##*/}.velmora-install"
}

# scripts/install first installs into a staging folder of its own, to see
# what it will add: velmora-install-staging.XXXXXX in velmora_stage_bases,
# locked (flock) while the install runs. One that a killed install left (16
# MiB each) is removed by the next install or uninstall.

# velmora_root_kept WHO DIR: prints DIR with links resolved where only root
# can change what root makes in it: it and every folder above it belong to
# root and are writable by no one else, or carry the sticky bit (/tmp,
# /var/tmp). Else says why. DIR is resolved once, and what is printed is what
# was judged: a link another account re-points could lead a second
# resolution elsewhere, while a path without links that is root's up to /
# leads nowhere else.
velmora_root_kept() {
  local folder owner mode open
  folder=$(realpath -e -- "$2" 2>/dev/null) || { echo "$1: $2 is not there" >&2; return 1; }
  if read -r owner mode open < <(velmora_first_open_folder "$folder" 1); then
    echo "$1: $open belongs to uid $owner, mode $mode: another account could swap" \
      "what root makes there" >&2
    return 1
  fi
  printf '%s\n' "$folder"
}

# velmora_stage_bases WHO: the folders, links resolved, where staging folders
# go and are looked for: $TMPDIR where only root can change what it makes
# there (velmora_root_kept), and /tmp (sudo's environment and a root shell's
# may differ). A TMPDIR that another account may change is passed over,
# saying so (its staging folder could be swapped for one of that account's,
# whose files would go on the record that root's uninstall removes).
velmora_stage_bases() {
  local base seen=" "
  for base in "${TMPDIR:-/tmp}" /tmp; do
    base=$(velmora_root_kept "$1: passed over $base for staging" "$base") || continue
    [[ $seen == *" $base "* ]] && continue
    seen+="$base "
    printf '%s\n' "$base"
  done
}
velmora_stage_template() {  # velmora_stage_template WHO: false where no folder serves
  local base
  base=$(velmora_stage_bases "$1" | head -n1)
  [[ -n $base ]] || { echo "$1: refused: no folder for staging that only root can change" >&2; return 1; }
  printf '%s\n' "${base%/}/velmora-install-staging.XXXXXX"
}
# velmora_clear_stages WHO: removes what killed installs left of their
# staging folders in velmora_stage_bases, and prints each: a folder of root's
# (only root makes one there), not a link, that no running install holds. The
# lock is held while it goes.
velmora_clear_stages() {
  local base dir
  while IFS= read -r base; do
    base=${base%/}
    for dir in "$base"/velmora-install-staging.*; do
      [[ -d $dir && ! -L $dir && -O $dir ]] || continue
      if flock -n "$dir" rm -rf -- "$dir" 2>/dev/null; then printf '%s\n' "$dir"; fi
    done
  done < <(velmora_stage_bases "$1" 2>/dev/null)
}
