#include "db/db.h"

namespace tarnix::db {

std::string DbError::display() const {
  switch (kind_) {
    case Kind::Sqlite: return "sqlite error: " + sqlite_.message;
    case Kind::Json: return "json error: " + text_;
    case Kind::Other: return "database error: " + text_;
  }
  return text_;
}

}  // namespace tarnix::db
