/*
 * Wraps httpGet so that each body chunk is charged to downloadBudget before the caller's handler
 * runs.
 */
#include "core/server/exchange.h"

#include "core/server/byte_budget.h"
#include "core/server/patch_server.h"

namespace yd {

std::string exchange(const std::string& url, uint64_t bytes, size_t sharing, const std::vector<std::string>& headers,
                     const std::function<bool(const httpHead&)>& onHead,
                     const std::function<void(std::string_view)>& onBody) {
  auto paid = [&](std::string_view chunk) {
    // May block, so a budget in arrears delays both onBody and this callback's return.
    downloadBudget.take(chunk.size());
    onBody(chunk);
  };
  return httpGet(url, downloadBudget.exchangeTime(exchangeLimit, bytes, sharing), headers, onHead, paid);
}

}  // namespace yd
