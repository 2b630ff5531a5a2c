// The relational nodes of the virtual tree: lookup order, validation, the
// group's output columns, the row sources they create, and their traces.
#include "db/lib/sql/VTree/sql_vtrel.h"

#include "db/lib/sql/Abort/sql_abort.h"
#include "db/lib/sql/Exception/sql_exception.h"
#include "db/lib/sql/Logger/sql_logger.h"
#include "db/lib/sql/RowSource/sql_rsops.h"

namespace {

// Implements the inner nodes of a query tree, which pass each call to their children and add their
// own part. During lookup joins, filters, projections and groups replace their children's scope
// entries with themselves, so a parent finds a single entry describing the output below it. A
// group also builds its output descriptors in that pass, and its columns cannot be asked for
// earlier. CreateRS works from the bottom up: each call makes new row sources, moves the
// children's into the parent's, and hands over copies of the node's lists, so the node can serve
// further executions.
template <typename T>
std::unique_ptr<ValueList<T>> copy_list(const std::vector<T>& items) {
  auto list = std::make_unique<ValueList<T>>();
  for (const T& item : items) list->Append(item);
  return list;
}

[[noreturn]] void node_error(const char* state, const char* message) {
  throw SQLException(state, 302, SQLString(message));
}

}  // namespace

void SQLVTUnaryNode::LogChild(const char* label) const {
  SQLLogger& log = SQLLogger::Instance();
  log << endl << label;
  _child->Log();
}

// ---- A child and a condition ----------------------------------------------------

void SQLVTCondNode::MapColumnIds(int level, SQLColumnIdMappingList* mappings) {
  // Child and condition get the same level and list, so references to the same column are
  // renumbered alike in both.
  _child->MapColumnIds(level, mappings);
  if (_condition) _condition->MapColumnIds(level, mappings);
}

void SQLVTCondNode::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _child->LookUpColumnDescriptors(scope);
  // Must run before the Pop: the child's entry is on top here, so level 0 in the condition means
  // the child's columns and level -1 those of the enclosing query.
  if (_condition) _condition->LookUpColumnDescriptors(scope);
  scope->Pop();
  // The node takes the child's place, which leaves the stack as high as the child's lookup left
  // it.
  scope->Push(this);
}

void SQLVTCondNode::ValidateTypes() {
  _child->ValidateTypes();
  if (_condition) _condition->ValidateTypes();
}

void SQLVTCondNode::ValidateArrayUsage() const {
  _child->ValidateArrayUsage();
  if (_condition) _condition->ValidateArrayUsage();
}

Bool SQLVTCondNode::ReCreateRSNeeded() {
  // A table leaf answers True, so a filter directly above one does too, whatever its condition
  // says.
  return (_child->ReCreateRSNeeded() || (_condition && _condition->ReCreateRSNeeded())) ? True : False;
}

// ---- Joins -----------------------------------------------------------------------

void SQLVTBinaryNode::MapColumnIds(int level, SQLColumnIdMappingList* mappings) {
  _left->MapColumnIds(level, mappings);
  _right->MapColumnIds(level, mappings);
}

void SQLVTBinaryNode::ValidateTypes() {
  _left->ValidateTypes();
  _right->ValidateTypes();
}

void SQLVTBinaryNode::ValidateArrayUsage() const {
  _left->ValidateArrayUsage();
  _right->ValidateArrayUsage();
}

Bool SQLVTBinaryNode::ReCreateRSNeeded() {
  return (_left->ReCreateRSNeeded() || _right->ReCreateRSNeeded()) ? True : False;
}

const SQLColumnDescriptor* SQLVTBinaryNode::GetColumnDescriptor(int column) const {
  // With 3 columns on the left, column 2 is the left's last and column 4 becomes column 1 of the
  // right.
  int left = _left->GetNumCols();
  return column < left ? _left->GetColumnDescriptor(column) : _right->GetColumnDescriptor(column - left);
}

void SQLVTBinaryNode::LookUpChildren(SQLVTNodeScope* scope) {
  _left->LookUpColumnDescriptors(scope);
  // The left entry goes before the right child is looked up; otherwise the right side would find
  // it where it expects the enclosing query, and its outer levels would be off by one. After both,
  // the join stands as the one entry for the two.
  scope->Pop();
  _right->LookUpColumnDescriptors(scope);
  scope->Pop();
  scope->Push(this);
}

SQLRSPtr SQLVTCrossJoin::CreateRS() {
  SQLRSPtr left = _left->CreateRS();
  SQLRSPtr right = _right->CreateRS();
  SQLRSPtr rs = std::make_unique<SQLRSCrossJoin>(std::move(left), std::move(right));
  // The hints are only lent, so this node must outlive the row source.
  if (_hints) rs->SetHints(_hints.get());
  return rs;
}

void SQLVTCrossJoin::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTCrossJoin(" << incind << endl << "LeftChild:";
  _left->Log();
  log << endl << "RightChild:";
  _right->Log();
  log << decind << ")";
}

void SQLVTLeftOuterJoin::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  LookUpChildren(scope);
  // Comes after the children, when this join is on top of the scope: the condition's column
  // numbers run through the left's columns and on into the right's. With 3 columns on the left,
  // number 3 is the right's first.
  _join->LookUpColumnDescriptors(scope);
}

void SQLVTLeftOuterJoin::ValidateTypes() {
  SQLVTBinaryNode::ValidateTypes();
  _join->ValidateTypes();
}

void SQLVTLeftOuterJoin::ValidateArrayUsage() const {
  SQLVTBinaryNode::ValidateArrayUsage();
  _join->ValidateArrayUsage();
}

Bool SQLVTLeftOuterJoin::ReCreateRSNeeded() {
  return (SQLVTBinaryNode::ReCreateRSNeeded() || _join->ReCreateRSNeeded()) ? True : False;
}

SQLRSPtr SQLVTLeftOuterJoin::CreateRS() {
  SQLRSPtr left = _left->CreateRS();
  SQLRSPtr right = _right->CreateRS();
  // The join condition is required, here as in the passes above; no branch covers its absence.
  SQLRSSCCondPtr join = _join->CreateRS();
  SQLRSPtr rs = std::make_unique<SQLRSLeftOuterJoin>(std::move(left), std::move(right), std::move(join));
  if (_hints) rs->SetHints(_hints.get());
  return rs;
}

void SQLVTLeftOuterJoin::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTLeftOuterJoin(" << incind << endl << "LeftChild:";
  _left->Log();
  log << endl << "RightChild:";
  _right->Log();
  log << endl << "JoinCond:";
  _join->Log();
  log << decind << ")";
}

SQLRSPtr SQLVTConstLeftOuterJoin::CreateRS() {
  SQLRSPtr child = _child->CreateRS();
  // The base class tolerates a null condition, but this node needs one.
  SQLRSSCCondPtr join = _condition->CreateRS();
  return WithHints(std::make_unique<SQLRSConstLeftOuterJoin>(std::move(child), std::move(join)));
}

void SQLVTConstLeftOuterJoin::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTConstLeftOuterJoin(" << incind;
  LogChild("Child:");
  log << endl << "JoinCond:";
  _condition->Log();
  log << decind << ")";
}

// ---- Filters ------------------------------------------------------------------------

SQLRSPtr SQLVTFilter::CreateRS() {
  SQLRSPtr child = _child->CreateRS();
  // Needs a condition as well; only the retry filter may go without.
  SQLRSSCCondPtr condition = _condition->CreateRS();
  return WithHints(std::make_unique<SQLRSFilter>(std::move(child), std::move(condition)));
}

void SQLVTFilter::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTFilter(" << incind << endl << "SearchCond: ";
  _condition->Log();
  LogChild("Child: ");
  log << decind << ")";
}

SQLRSPtr SQLVTRetryFilter::CreateRS() {
  SQLRSPtr child = _child->CreateRS();
  // While inactive, the filter adds no row source, and its own hints are not applied either. The
  // passes inherited from the base class still cover a condition that is set, active or not.
  if (!_active || !_condition) return child;
  SQLRSSCCondPtr condition = _condition->CreateRS();
  return WithHints(std::make_unique<SQLRSFilter>(std::move(child), std::move(condition)));
}

void SQLVTRetryFilter::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTRetryFilter(" << incind << endl << (_active ? "Filter is activated" : "Filter is deactivated") << endl
      << "SearchCond: ";
  if (_condition)
    _condition->Log();
  else
    log << "-- none --";
  LogChild("Child: ");
  log << decind << ")";
}

// ---- Projection ------------------------------------------------------------------------

void SQLVTProject::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _child->LookUpColumnDescriptors(scope);
  // The projection holds plain column numbers and no references to resolve, so it only swaps the
  // child's entry for its own.
  scope->Pop();
  scope->Push(this);
}

const SQLColumnDescriptor* SQLVTProject::GetColumnDescriptor(int column) const {
  // With a projection of 2,0 output column 0 shows the child's column 2 and output column 1 the
  // child's column 0. The number must be below GetNumCols; it is not checked here.
  return _child->GetColumnDescriptor(_projection[static_cast<size_t>(column)]);
}

SQLRSPtr SQLVTProject::CreateRS() {
  SQLRSPtr child = _child->CreateRS();
  return WithHints(std::make_unique<SQLRSProject>(std::move(child), copy_list(_projection)));
}

void SQLVTProject::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTProject(" << incind << endl << "Projection:";
  for (size_t i = 0; i < _projection.size(); ++i) log << (i ? "," : "") << static_cast<int32_t>(_projection[i]);
  LogChild("Child:");
  log << decind << ")";
}

// ---- Grouping -------------------------------------------------------------------------

void SQLVTGroup::LookUpColumnDescriptors(SQLVTNodeScope* scope) {
  _child->LookUpColumnDescriptors(scope);
  // Reads the descriptors from the child itself, not from the scope, so it needs only the child's
  // lookup to be finished. That matters when the child is itself a group.
  CreateColumnDescriptors();
  scope->Pop();
  scope->Push(this);
}

void SQLVTGroup::CreateColumnDescriptors() {
  // Both lists are built locally and stored at the end, so an error raised in between leaves the
  // node's former lists as they were.
  std::vector<const SQLColumnDescriptor*> output;
  std::vector<std::unique_ptr<SQLColumnDescriptor>> created;
  auto make = [&](SQLType type, uint32_t length, int depth) {
    // Each descriptor is allocated separately: its address stays valid while the list grows and
    // when it is moved into the node, which the plain pointers in the output list rely on.
    created.push_back(std::make_unique<SQLColumnDescriptor>("", type, length, depth));
    output.push_back(created.back().get());
  };
  for (const SQLGroupSpec& spec : _specs) {
    switch (spec.kind) {
      case SQLGroupSpec::GroupColumn:
        // A group column is passed through as the child's own descriptor, still owned below this
        // node.
        output.push_back(_child->GetColumnDescriptor(spec.columnId));
        break;
      case SQLGroupSpec::SetFunction: {
        const SQLColumnDescriptor* arg = _child->GetColumnDescriptor(spec.columnId);
        switch (spec.setFunc) {
          case SQLSetFuncMin:
          case SQLSetFuncMax:
            // The smallest or largest value has the form of its argument. An array's depth is
            // copied too; the array usage pass, which runs after lookup, then refuses it.
            make(arg->GetType(), arg->GetLength(), arg->GetDepth());
            break;
          case SQLSetFuncSum:
            if (arg->GetType() != SQL_INTEGER && arg->GetType() != SQL_REAL)
              node_error("42T20", "Invalid argument type for SUM function");
            // The sum keeps the argument's type: integers add up to an integer, reals to a real.
            make(arg->GetType(), 0, 1);
            break;
          case SQLSetFuncAvg:
            if (arg->GetType() != SQL_INTEGER && arg->GetType() != SQL_REAL)
              node_error("42T20", "Invalid argument type for AVG function");
            // An average is real even over integers.
            make(SQL_REAL, 0, 1);
            break;
          case SQLSetFuncCount:
            // A count is an integer for an argument of any type, hence no type check.
            make(SQL_INTEGER, 0, 1);
            break;
          default:
            SQLAbort(__FILE__, __LINE__, "Unexpected set function specification: %d", static_cast<int>(spec.setFunc));
        }
        break;
      }
      case SQLGroupSpec::CountStar:
        make(SQL_INTEGER, 0, 1);
        break;
      default:
        SQLAbort(__FILE__, __LINE__, "Unexpected GroupSpec type: %d", spec.kind);
    }
  }
  _output = std::move(output);
  _created = std::move(created);
}

void SQLVTGroup::ValidateArrayUsage() const {
  _child->ValidateArrayUsage();
  // Only set functions are checked: COUNT(*) has no argument column, and a plain group column is
  // not refused here for being an array. Depth 1 is a single value, anything above it an array.
  for (const SQLGroupSpec& spec : _specs)
    if (spec.kind == SQLGroupSpec::SetFunction && _child->GetColumnDescriptor(spec.columnId)->GetDepth() > 1)
      node_error("42I51", "Aggregate function applied to array column");
}

const SQLColumnDescriptor* SQLVTGroup::GetColumnDescriptor(int column) const {
  // The list is filled by the lookup pass, so an empty one means the passes ran in the wrong
  // order.
  if (_output.empty()) SQLAbort(__FILE__, __LINE__, "Group columns asked for before their lookup");
  return _output[static_cast<size_t>(column)];
}

SQLRSPtr SQLVTGroup::CreateRS() {
  SQLRSPtr child = _child->CreateRS();
  // The two lists differ in purpose: the first says what to group by, the second what to output. A
  // column in the first alone forms groups but does not appear among the output columns.
  return WithHints(std::make_unique<SQLRSGroup>(std::move(child), copy_list(_groupColumns), copy_list(_specs)));
}

void SQLVTGroup::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  // Indexed by the set function's value, so the order must follow the enumeration: 2 prints SUM.
  // Values outside 0 to 4 print a question mark instead of reading past the table.
  static const char* const kFuncs[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  log << "VTGroup(" << incind << endl << "GroupCols:";
  for (size_t i = 0; i < _groupColumns.size(); ++i) log << (i ? "," : "") << static_cast<int32_t>(_groupColumns[i]);
  log << endl << "GroupSpec:" << incind;
  for (const SQLGroupSpec& spec : _specs) {
    log << endl << "GroupSpec(";
    if (spec.kind == SQLGroupSpec::GroupColumn) {
      log << static_cast<int32_t>(spec.columnId);
    } else if (spec.kind == SQLGroupSpec::SetFunction) {
      log << ((spec.setFunc >= 0 && spec.setFunc <= 4) ? kFuncs[spec.setFunc] : "?(")
          << static_cast<int32_t>(spec.columnId) << ")";
    } else {
      log << "COUNT(*)";
    }
    log << ")";
  }
  log << decind;
  LogChild("Child:");
  log << decind << ")";
}

// ---- Sort and prepare -------------------------------------------------------------------

void SQLVTSort::ValidateArrayUsage() const {
  _child->ValidateArrayUsage();
  // Sort positions are column numbers of the child, as a sort has no columns of its own. The child
  // is checked first, so a fault further down is reported before one in the sort.
  for (const SQLSortSpec& spec : _specs)
    if (_child->GetColumnDescriptor(spec.position)->GetDepth() > 1)
      node_error("42I47", "Order by on array column not allowed");
}

SQLRSPtr SQLVTSort::CreateRS() {
  SQLRSPtr child = _child->CreateRS();
  // The row source gets its own copy of the sort list; moving the list out would leave nothing to
  // sort by at the next execution.
  return WithHints(std::make_unique<SQLRSSort>(std::move(child), copy_list(_specs)));
}

void SQLVTSort::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTSort(" << incind << endl << "SortSpecList:" << incind;
  for (const SQLSortSpec& spec : _specs)
    log << endl << "SortSpec(" << static_cast<int32_t>(spec.position) << ","
        << (spec.direction == SQLSortDescending ? "DESCENDING" : "ASCENDING") << ")";
  log << decind;
  LogChild("Child:");
  log << decind << ")";
}

SQLRSPtr SQLVTPrepare::CreateRS() { return WithHints(std::make_unique<SQLRSPrepare>(_child->CreateRS())); }

void SQLVTPrepare::Log() const {
  SQLLogger& log = SQLLogger::Instance();
  log << "VTPrepare(" << incind;
  LogChild("Child:");
  log << decind << ")";
}
