/*
 * Keeps the order of appearance in order_ beside the map of entries. live() and refused() record
 * what a look found; show() and unlist() flip an entry's listed flag and set changed_ only when it
 * really flips. While a batch is open, show() collects ids in batch_, and endBatch() appends them
 * sorted.
 */
#include "platform/sharing/SourceList.h"

#include <algorithm>

namespace fw::sharing {

std::optional<FileVersion> SourceList::knownVersion(const QString& id) const {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.version;
}

bool SourceList::describes(const QString& id) const {
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.description.has_value();
}

std::vector<QString> SourceList::ids() const {
  std::vector<QString> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

void SourceList::live(const QString& id, const FileVersion& version,
                      std::optional<ServerDescription> description,
                      const std::optional<FileVersion>& socket) {
  Entry& e = entries_[id];
  // Without a description the file is of the known version, so the stored version and description
  // stay.
  if (description) {
    if (e.listed && e.description != description) changed_ = true;
    e.version = version;
    e.description = std::move(description);
  }
  e.socket = socket;
  if (!e.description) return;  // refused in this version
  if (const auto h = hidden_.find(id); h != hidden_.end()) {
    if (h->second == e.socket) {
      unlist(id, e);
      return;
    }
    hidden_.erase(h);
  }
  show(id, e);
}

void SourceList::refused(const QString& id, const FileVersion& version) {
  drop(id);
  // The bare entry remembers the version, so the same refused bytes need not be parsed again.
  entries_[id].version = version;
}

void SourceList::drop(const QString& id) {
  hidden_.erase(id);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  unlist(id, it->second);
  entries_.erase(it);
}

void SourceList::hide(const QString& id, const std::optional<FileVersion>& socket) {
  hidden_[id] = socket;
  if (const auto it = entries_.find(id); it != entries_.end() && it->second.socket == socket)
    unlist(id, it->second);
}

void SourceList::clear() {
  // hidden_ is kept: a hidden publisher found again on the same socket stays unlisted.
  changed_ = changed_ || !order_.isEmpty();
  entries_.clear();
  order_.clear();
}

void SourceList::beginBatch() { batch_.emplace(); }

void SourceList::endBatch() {
  std::vector<std::pair<qint64, QString>> appeared = std::move(*batch_);
  batch_.reset();
  // Ties go by id: (200, b), (100, c), (100, a) are appended as a, c, b.
  std::sort(appeared.begin(), appeared.end());
  for (const auto& [when, id] : appeared) order_.append(id);
}

ServerDescriptionList SourceList::list() const {
  ServerDescriptionList servers;
  servers.reserve(order_.size());
  // show() runs only for described entries and refused() unlists first, so the description is set.
  for (const QString& id : order_) servers.append(*entries_.at(id).description);
  return servers;
}

void SourceList::show(const QString& id, Entry& e) {
  if (e.listed) return;
  e.listed = true;
  changed_ = true;
  if (batch_) {
    batch_->emplace_back(e.version.changedNs, id);
  } else {
    order_.append(id);
  }
}

void SourceList::unlist(const QString& id, Entry& e) {
  if (!e.listed) return;
  e.listed = false;
  changed_ = true;
  // An id listed in the open batch is not in order_ yet.
  if (!order_.removeOne(id) && batch_) {
    batch_->erase(
        std::remove_if(batch_->begin(), batch_->end(), [&](const auto& b) { return b.second == id; }),
        batch_->end());
  }
}

}  // namespace fw::sharing
