// Elasticsearch or OpenSearch over HTTPS: one daily index per kind, bulk indexing of documents.
#pragma once

#include <memory>
#include <ostream>

#include "settings.h"
#include "store.h"

namespace pumper {

std::unique_ptr<Store> ConnectSearch(const Settings& settings, std::ostream& out);

}  // namespace pumper
