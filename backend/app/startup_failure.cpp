/*
 * Puts the database error, unchanged, and the backup directory's path into the fixed text of the
 * start-up error dialog.
 */
#include "app/startup_failure.h"

namespace tarnix::app::startup_failure {

std::string database_failure_message(std::string_view database_error,
                                     const std::filesystem::path& data_dir) {
  std::string text = "本地数据库初始化失败，应用无法启动。\n\n";
  text += database_error;
  text += "\n\n如迁移前已生成备份，位于：\n";
  // The directory is named without looking whether it exists, hence the conditional wording before
  // it.
  text += (data_dir / "db-backups").string();
  text += "\n\n请检查磁盘空间与文件权限，或联系支持人员。";
  return text;
}

}  // namespace tarnix::app::startup_failure
