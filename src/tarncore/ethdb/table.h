// Table: a view of a Database that puts a fixed prefix before every key.
#pragma once

#include <string>

#include "tarncore/ethdb/database.h"

namespace tarncore::ethdb {

class Table final : public Database {
 public:
  // db must outlive the table. Close does not close db.
  Table(Database& db, std::string prefix) : db_(db), prefix_(std::move(prefix)) {}

  support::Error Put(BytesView key, BytesView value) override;
  support::Result<Bytes> Get(BytesView key) const override;
  support::Error Delete(BytesView key) override;
  void Close() override {}
  std::unique_ptr<Batch> NewBatch() override;

 private:
  Bytes Prefixed(BytesView key) const;
  Database& db_;
  const std::string prefix_;
};

// The prefixed view as a new object (Go's NewTable).
std::unique_ptr<Database> NewTable(Database& db, std::string prefix);

}  // namespace tarncore::ethdb
