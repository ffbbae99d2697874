#pragma once
// Whether the cloud client records a signed-in user: ~/.config/Orbisk/Orbisk.cfg,
// section "Accounts", the first key whose name holds "webflow_user" with a
// non-blank value. Logs the user it finds, or why the file could not be
// parsed. Only a regular file of at most 1 MiB is read: one that cannot be
// opened, or is no regular file, counts as empty without a line; a larger
// one counts as no account, with one short line. Never writes the file and
// never throws.
bool check_orbisk_login();
