#! /usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The translatable messages of the library and of the desktop application, extracted the KDE
# way: the caller gives XGETTEXT and podir (scripts/extract-messages does). The tool's own texts
# are not translated.
$XGETTEXT $(find corelib -name '*.cpp' -o -name '*.h' | sort) -o "$podir"/velor-scan-core.pot
# The desktop application's texts, in its own translation domain.
$XGETTEXT --package-name=velor-scan-gui $(find examples/scanner -name '*.cpp' -o -name '*.h' | sort) -o "$podir"/velor-scan-gui.pot
