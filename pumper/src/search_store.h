// Elasticsearch or OpenSearch over HTTPS: one daily index per kind, bulk indexing of documents.
#pragma once

#include <memory>
#include <ostream>

#include "settings.h"
#include "store.h"

namespace pumper {

// Documents carry identifiers made from the brick and the row, so a brick sent again replaces
// its documents; bulk bodies go in pieces of bounded size.
std::unique_ptr<Store> ConnectSearch(const SearchSection& section, const StoreContext& context);

}  // namespace pumper
