#! /usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The library's translatable messages, extracted the KDE way: the caller gives XGETTEXT and podir
# (scripts/extract-messages does). The tool's own texts are not translated.
$XGETTEXT $(find corelib -name '*.cpp' -o -name '*.h' | sort) -o "$podir"/velor-scan-core.pot
