#pragma once
// Whether the cloud client records a signed-in user: ~/.config/Orbisk/Orbisk.cfg,
// section "Accounts", the first key whose name holds "webflow_user" with a
// non-blank value. Logs the user it finds, or why the file could not be
// read; never writes the file and never throws.
bool check_orbisk_login();
