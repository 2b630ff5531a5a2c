// Permission conditions of query tables: the lists built from the roles'
// entries (a table of cases, shown as text), rows filtered by them on the
// row-level road, superusers unrestricted, and a row read for a reference
// action kept with its columns masked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/dbs/test/dbs_perm_request.h"
#include "db/lib/qp/query/exec/test/qs_fixture.h"
#include "general/lib/al_1/stream/al_stream.h"

namespace {

using qstest::Builder;
using qstest::QsTest;

using dbsperm::permission;
using dbsperm::Role;

void read_roles(const std::vector<Role>& roles) {
  std::string bytes = permission(roles);
  // The stream reads from the bytes of the string, which therefore has to outlive sclose.
  AlStream* in = sopenFixedByteArray(bytes.data(), static_cast<int32_t>(bytes.size()), "r");
  ASSERT_NE(in, nullptr);
  dbs_read_roles(in);
  sclose(in);
}

// Works recursively and puts each sub-expression in its own parentheses, so the text shows the
// shape of the tree: (a + 1) * 2 prints as "((a + 1) * 2)".
std::string operand_text(const _qp_operand* o) {
  if (!o) return "?";
  switch (o->kind) {
    case QpColumn: return static_cast<const qp_column*>(o->value.ptr)->column->name;
    case QpLong: return std::to_string(o->value.lval);
    case QpString: return "'" + std::string(static_cast<const char*>(o->value.ptr)) + "'";
    // std::to_string prints six decimals, so 1.5 appears as 1.500000.
    case QpDouble: return std::to_string(static_cast<const qp_real*>(o->value.ptr)->value);
    // A bind variable is shown as the value it currently holds.
    case BindVar: return operand_text(static_cast<const qp_bindvar*>(o->value.ptr)->value);
    case QpSubexpr: {
      const auto* s = static_cast<const qp_subexpr*>(o->value.ptr);
      return "(" + operand_text(s->operand1) + " " + qp_oper_desc(s->op) + " " + operand_text(s->operand2) + ")";
    }
    default: return "kind " + std::to_string(o->kind);
  }
}

// A condition list as text: members joined by AND or OR, sub-lists in
// parentheses.
std::string list_text(const _qp_expr_node* list) {
  std::string out;
  for (const _qp_expr_node* n = list; n; n = n->next) {
    // The connective is read from the first node's flags and used for the whole list, so a mix of
    // AND and OR shows only through sub-lists. A null list gives empty text.
    if (n != list) out += (list->flags & QP_NODE_OR) ? " OR " : " AND ";
    if (n->flags & QP_NODE_LEAF) {
      const auto* e = static_cast<const qp_expr*>(n->child);
      out += operand_text(e->operand1) + " " + qp_oper_desc(e->oper) + " " + operand_text(e->operand2);
    } else {
      out += "(" + list_text(static_cast<const _qp_expr_node*>(n->child)) + ")";
    }
  }
  return out;
}

// Adds a table of four rows and an ordinary user to the fixture. A test loads roles with
// read_roles(), then looks at the condition list built from them or at the rows that visible()
// returns.
class Perm : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    dd_ = table("tperm", {{"a", 3, 4}, {"b", 6, 8}}, {{1, 0, {0}}}, {{1, "x"}, {2, "y"}, {3, "z"}, {4, "w"}});
    // Set to an ordinary user, because the conditions do not apply to a superuser and the
    // filtering tests would then see all four rows.
    dbs_set_user_type('U');
  }
  void TearDown() override {
    // Roles and user type are not part of the fixture's own state, so they are put back here
    // before the base class takes the session down.
    read_roles({});
    dbs_set_user_type(0);
    QsTest::TearDown();
  }
  // The rows of "select a from tperm" with the permission check required.
  std::vector<std::string> visible() {
    // A new query for each call, so roles or a user type changed in between take effect through a
    // fresh plan and not one made earlier.
    Builder q(session_->id);
    qs_table* t = q.table(dd_, "t");
    t->tflags |= 0x10000;
    q.select({q.column(t, "a")});
    std::vector<std::string> rows;
    EXPECT_EQ(q.run(&rows), 0) << q.query()->q_errtext;
    q.close();
    return rows;
  }
  dbs_dd* dd_ = nullptr;
};

TEST_F(Perm, ListsBuiltFromTheRoles) {
  struct Case {
    const char* name;
    std::vector<Role> roles;
    int pcompnr, lcompnr;
    // In these cases 1 means no access and 2 means access. The list alone does not tell them
    // apart: it is empty both when access is refused and when it is unrestricted.
    int result;
    const char* list;
  };
  const Case cases[] = {
      {"no role grants access", {}, 0, 0, 1, ""},
      {"two roles: either condition",
       {{"r1", {{{"tperm:*c", 2, "a = 1"}}}}, {"r2", {{{"tperm:*c", 2, "a = 2"}}}}},
       0,
       0,
       2,
       "a = 1 OR a = 2"},
      {"an access entry without conditions is unrestricted, whatever other roles say",
       {{"r1", {{{"tperm:*c", 2, "a = 1"}}}}, {"r2", {{{"tperm:*", 2, ""}}}}},
       0,
       0,
       2,
       ""},
      {"an entry of level 1 is denied: built negated",
       {{"r1", {{{"tperm:*", 2, ""}}, {{"tperm:*c", 1, "a = 1"}}}}},
       0,
       0,
       2,
       "a <> 1"},
      {"negated AND by De Morgan",
       {{"r1", {{{"tperm:*", 2, ""}}, {{"tperm:*c", 1, "a = 1 and b = \"x\""}}}}},
       0,
       0,
       2,
       "a <> 1 OR b <> 'x'"},
      {"every comparison negated",
       {{"r1", {{{"tperm:*", 2, ""}}, {{"tperm:*c", 1, "a < 1 or a >= 3 or a <= 5 or a > 7 or a <> 9"}}}}},
       0,
       0,
       2,
       "a >= 1 AND a < 3 AND a > 5 AND a <= 7 AND a = 9"},
      {"arithmetic and parentheses",
       {{"r1", {{{"tperm:*c", 2, "(a + 1) * 2 > 4 and (a = 1 or a = 2)"}}}}},
       0,
       0,
       2,
       "((a + 1) * 2) > 4 AND (a = 1 OR a = 2)"},
      {"only a deny part and no access value: nothing allowed", {{"r1", {{{"tperm:*c", 1, "a = 1"}}}}}, 0, 0, 1, ""},
      {"different companies: both companies' conditions",
       {{"r1", {{{"tperm:005c", 2, "a = 1"}}, {{"tperm:006c", 2, "a = 2"}}}}},
       5,
       6,
       2,
       "a = 1 AND a = 2"},
      {"no access in the logical company: none", {{"r1", {{{"tperm:005c", 2, "a = 1"}}}}}, 5, 7, 1, ""},
      {"a condition on an unknown column grants nothing", {{"r1", {{{"tperm:*c", 2, "zz = 1"}}}}}, 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    // Each case loads its own roles before building, and the empty set of the first case is loaded
    // like the others.
    read_roles(c.roles);
    Builder q(session_->id);
    qs_table* t = q.table(dd_, "t");
    // Starts as null, which list_text() shows as empty text, so a case expecting no list also
    // checks that none was left behind.
    _qp_expr_node* list = nullptr;
    EXPECT_EQ(qp_perm_build(t, c.pcompnr, c.lcompnr, &list), c.result) << c.name;
    EXPECT_EQ(list_text(list), c.list) << c.name;
    // The list is released while the query it was built under is still open.
    qp_tree_free(list);
    q.close();
  }
}

TEST_F(Perm, RowsFilteredOnTheRowLevelRoad) {
  read_roles({{"r1", {{{"tperm:*c", 2, "a = 1"}}}}, {"r2", {{{"tperm:*c", 2, "b = \"z\""}}}}});
  // The roles' conditions are joined by OR: a = 1 admits row 1 and b = "z" admits row 3.
  EXPECT_EQ(visible(), (std::vector<std::string>{"1", "3"}));
  read_roles({{"r1", {{{"tperm:*", 2, ""}}, {{"tperm:*c", 1, "a > 2"}}}}});
  // The level 1 entry is negated, so a > 2 becomes a <= 2 and rows 1 and 2 remain.
  EXPECT_EQ(visible(), (std::vector<std::string>{"1", "2"}));
  // No access: no row.
  read_roles({});
  EXPECT_EQ(visible(), std::vector<std::string>{});
  // A superuser sees every row.
  dbs_set_user_type('S');
  // The roles are still empty here, so all four rows come from the user type alone.
  EXPECT_EQ(visible(), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// A row read for a reference action that fails its permission condition is
// kept with its columns masked (REF (clear): state 4); REF (skip) drops it.
TEST_F(Perm, ReferenceReadKeepsTheRowMasked) {
  Builder q(session_->id);
  qs_table* parent = q.table(dd_, "p");
  qs_table* t = q.table(dd_, "t");
  qp_column* pa = q.column(parent, "a");
  qp_column* a = q.column(t, "a");
  qp_column* b = q.column(t, "b");
  // These take the place of the columns of a fetched row, so qp_perm_eval can be called directly
  // without running a query.
  qp_bound_col binds[3] = {};
  pa->bind = &binds[0];
  a->bind = &binds[1];
  b->bind = &binds[2];
  // Allocates for q, which the column() calls above have made the current query.
  auto* ref = static_cast<qp_expr*>(qp_alloc(sizeof(qp_expr)));
  // The referring column of the child table goes first and the parent's column second; the masking
  // below is expected on the child's columns only.
  ref->operand1 = q.col(t, "a");
  ref->operand2 = q.col(parent, "a");
  t->ref = ref;
  auto* data = static_cast<qp_perm_data*>(qp_alloc(sizeof(qp_perm_data)));
  data->table = t;
  // Built on the stack in the form of a condition: the check marker on the left, the record naming
  // the table on the right, and the permission operator between them.
  qp_expr perm{q.op(QpsPermCheck, nullptr), q.op(QpPermData, data), QP_PERM_OPER};
  t->tflags |= 0x02;  // no access
  struct Case {
    int32_t oper;
    int result, state;
  };
  // A result of 0 keeps the row and 1 drops it. The two keeping actions differ in the state they
  // leave, 4 or 5, while a skipped row's columns stay at 3.
  for (const Case& c : {Case{QP_REF_CLEAR, 0, 4}, Case{QP_REF_SETUNREF, 0, 5}, Case{QP_REF_SKIP, 1, 3}}) {
    // Put back to 3 for each case, since the one before may have left 4 or 5 in the child's
    // columns.
    for (qp_bound_col& x : binds) x.state = 3;
    ref->oper = c.oper;
    EXPECT_EQ(qp_perm_eval(&perm), c.result) << c.oper;
    EXPECT_EQ(binds[1].state, c.state) << c.oper;
    EXPECT_EQ(binds[2].state, c.state) << c.oper;
    EXPECT_EQ(binds[0].state, 3) << "the parent's columns stay";
  }
  // A readable row passes untouched; without a reference record a failing
  // row is dropped.
  t->tflags &= ~0x02u;
  for (qp_bound_col& x : binds) x.state = 3;
  ref->oper = QP_REF_CLEAR;
  EXPECT_EQ(qp_perm_eval(&perm), 0);
  // With the no-access flag cleared, the clear action is still set on the reference but leaves the
  // state at 3.
  EXPECT_EQ(binds[1].state, 3);
  t->tflags |= 0x02;
  // The flag is set again and only the reference is removed, so the result changes from a kept row
  // to a dropped one because of the missing reference alone.
  t->ref = nullptr;
  EXPECT_EQ(qp_perm_eval(&perm), 1);
  q.close();
}

}  // namespace
