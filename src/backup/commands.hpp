#pragma once
// The backup page's commands (backup_default_root, list_backups, backup_now,
// restore_backup) and the snapshot actions runtime.backup.create and
// runtime.backup.restore.

namespace kavio {

// Registers the commands and binds the actions; once per process.
void wire_backup();

}  // namespace kavio
