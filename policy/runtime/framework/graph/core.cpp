#include "policy/runtime/framework/graph/detail/core.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace graph::detail {

Node* GraphCore::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

Node* GraphCore::addUnlocked(std::string key, NodeImplPtr impl, const Capabilities* caps) {
  auto node = std::make_unique<Node>();
  node->key = std::move(key);
  if (impl) {
    if (caps != nullptr) {
      node->executable = caps->executable;
      node->expandable = caps->expandable;
      node->spannable = caps->spannable;
    } else {
      node->executable = dynamic_cast<const ErasedExecutable*>(impl.get());
      node->expandable = dynamic_cast<const ErasedExpandable*>(impl.get());
      node->spannable = dynamic_cast<const SpannableGraphNode*>(impl.get());
    }
    // A node written for another data type would be handed data it cannot read.
    if ((node->executable && node->executable->dataType() != *dataType_) ||
        (node->expandable && node->expandable->dataType() != *dataType_)) {
      common::Abort("graph node does not take the graph's data type");
    }
  }
  node->impl = std::move(impl);
  Node* raw = node.get();
  index_.emplace(raw->key, raw);  // the view points into the node, which never moves
  order_.push_back(std::move(node));
  return raw;
}

GraphError GraphCore::AddNode(std::string key, NodeImplPtr impl, const Capabilities* caps) {
  common::WriterLock lock(mu_);
  if (find(key)) return NodeAlreadyExistsError{std::move(key)};
  addUnlocked(std::move(key), std::move(impl), caps);
  return {};
}

// Depth-first search from `to` for a path back to `from`. The visited set only
// prunes nodes already searched without success, so the reported path is the
// one a search without memory would meet first. Iterative, since user files
// can chain locals deeper than the stack allows.
std::optional<std::vector<std::string>> GraphCore::findCycle(Node* from, Node* to) const {
  if (to->children.empty()) return std::nullopt;  // the common case when building a graph
  struct Frame {
    Node* node;
    std::size_t next;
  };
  std::vector<std::string> path{from->key, to->key};
  std::vector<Frame> frames{{to, 0}};
  std::unordered_set<const Node*> visited{to};
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.node->children.size()) {
      frames.pop_back();
      path.pop_back();
      continue;
    }
    Node* child = top.node->children[top.next++];
    if (child == from) {
      path.push_back(child->key);
      return path;
    }
    if (visited.insert(child).second) {
      path.push_back(child->key);
      frames.push_back({child, 0});
    }
  }
  return std::nullopt;
}

GraphError GraphCore::Connect(std::string_view from, std::string_view to) {
  common::WriterLock lock(mu_);
  Node* parent = find(from);
  if (!parent) return NodeNotFoundError{std::string(from)};
  Node* child = find(to);
  if (!child) return NodeNotFoundError{std::string(to)};
  if (parent == child) return CyclicDependencyError{{parent->key, parent->key}};
  if (auto cycle = findCycle(parent, child)) return CyclicDependencyError{std::move(*cycle)};
  if (std::find(parent->children.begin(), parent->children.end(), child) == parent->children.end()) {
    parent->children.push_back(child);
  }
  if (std::find(child->parents.begin(), child->parents.end(), parent) == child->parents.end()) {
    child->parents.push_back(parent);
  }
  return {};
}

common::Result<std::unique_ptr<GraphCore>> GraphCore::Subgraph(
    const std::vector<std::string>& keys) const {
  common::ReaderLock lock(mu_);
  auto out = std::make_unique<GraphCore>(*dataType_);
  // The new graph is private to this call until it returns: its lock is never
  // contended. It is filled without cycle searches: the source is acyclic.
  common::WriterLock outLock(out->mu_);
  std::unordered_map<const Node*, Node*> copies;
  std::vector<const Node*> sources;  // in the order of out->order_
  std::vector<const Node*> pending;
  for (const auto& key : keys) {
    const Node* start = find(key);
    if (!start) return GraphError(NodeNotFoundError{key}).ToStatus();
    if (copies.count(start)) continue;
    pending.push_back(start);
    while (!pending.empty()) {
      const Node* src = pending.back();
      pending.pop_back();
      if (copies.count(src)) continue;
      const Capabilities caps{src->executable, src->expandable, src->spannable};
      copies.emplace(src, out->addUnlocked(src->key, src->impl, &caps));
      sources.push_back(src);
      for (const Node* p : src->parents) {
        if (!copies.count(p)) pending.push_back(p);
      }
    }
  }
  // Every parent of an included node is included, so the parents lists name
  // every edge between included nodes.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Node* copy = out->order_[i].get();
    for (const Node* p : sources[i]->parents) {
      Node* parentCopy = copies.at(p);
      parentCopy->children.push_back(copy);
      copy->parents.push_back(parentCopy);
    }
  }
  return out;
}

void GraphCore::TransitiveReduction() {
  common::WriterLock lock(mu_);
  std::vector<Node*> stack;
  std::unordered_set<const Node*> below;
  for (const auto& node : order_) {
    // Descendants of each child (not counting the child itself); a child that
    // is also below another child is reachable without its direct edge.
    below.clear();
    for (Node* child : node->children) {
      stack.assign(child->children.begin(), child->children.end());
      while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (!below.insert(n).second) continue;
        stack.insert(stack.end(), n->children.begin(), n->children.end());
      }
    }
    auto& children = node->children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](Node* c) { return below.count(c) > 0; }),
                   children.end());
  }
}

std::vector<NodeImplPtr> GraphCore::Impls() const {
  common::ReaderLock lock(mu_);
  std::vector<NodeImplPtr> out;
  out.reserve(order_.size());
  for (const auto& node : order_) out.push_back(node->impl);
  return out;
}

std::optional<NodeImplPtr> GraphCore::NodeImpl(std::string_view key) const {
  common::ReaderLock lock(mu_);
  if (const Node* node = find(key)) return node->impl;
  return std::nullopt;
}

std::vector<std::string> GraphCore::Finishers() const {
  common::ReaderLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& node : order_) {
    if (node->children.empty()) out.push_back(node->key);
  }
  return out;
}

std::vector<std::string> GraphCore::Starters() const {
  common::ReaderLock lock(mu_);
  std::vector<std::string> out;
  for (const auto& node : order_) {
    if (node->parents.empty()) out.push_back(node->key);
  }
  return out;
}

namespace {
std::vector<std::string> keysOf(const std::vector<Node*>& nodes) {
  std::vector<std::string> out;
  out.reserve(nodes.size());
  for (const Node* n : nodes) out.push_back(n->key);
  return out;
}
}  // namespace

std::optional<std::vector<std::string>> GraphCore::Children(std::string_view key) const {
  common::ReaderLock lock(mu_);
  if (const Node* node = find(key)) return keysOf(node->children);
  return std::nullopt;
}

std::optional<std::vector<std::string>> GraphCore::Parents(std::string_view key) const {
  common::ReaderLock lock(mu_);
  if (const Node* node = find(key)) return keysOf(node->parents);
  return std::nullopt;
}

std::size_t GraphCore::Size() const {
  common::ReaderLock lock(mu_);
  return order_.size();
}

}  // namespace graph::detail
