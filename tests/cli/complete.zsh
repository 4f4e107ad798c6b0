# SPDX-License-Identifier: LGPL-2.1-or-later
# zsh -f complete.zsh FOLDER LINE: prints "match:WORD" for every match zsh's completion system
# offers when LINE is typed and followed by Tab, with the completion functions of FOLDER first
# on fpath. The shell runs in a pseudo-terminal; the reads wait for marks the completion prints
# before and after it runs, never for a time.
zmodload zsh/zpty || exit 3
local folder=$1 typed=$2
zpty z zsh -f -i
zpty -w z "PROMPT= ; RPROMPT= ; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'bindkey "^I" complete-word'
# Written in two pieces, so that the echo of this definition is no mark.
zpty -w z 'mark-completion () { echo -E - "@@""MARK" }'
zpty -w z 'compprefuncs=( mark-completion ); comppostfuncs=( mark-completion exit )'
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
# Every match the completion adds is printed as well as added.
zpty -w z 'compadd () {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
    typeset -a hits
    builtin compadd -A hits "$@"
    local hit
    for hit in $hits; do echo -E - "match""=$hit"; done
    builtin compadd "$@"
}'
zpty -n -w z "$typed"$'\t'
local before after
zpty -r z before '*@@MARK*' || exit 4
zpty -r z after '*@@MARK*' || exit 4
print -r -- ${after//$'\r'/}
zpty -d z
