// The widgets' state: rectangles, texts, hit tests and stepping. Nothing
// here draws, so no X server is needed.
#include "objetos.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Rect = std::array<int, 4>;

// Works on any widget with public x1, y1, x2 and y2. The corners are copied into an array, so one
// comparison checks all four and nothing refers to the widget afterwards.
template <class W> Rect rect(const W &w) {
  return {w.x1, w.y1, w.x2, w.y2};
}

// Two texts longer than a widget keeps, one of 25 characters and one of 30, so a cut shows
// whatever the length of the excess.
const char *const k25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
const char *const k30 = "abcdefghijklmnopqrstuvwxyz0123";

// The name is repeated as a string because the value alone could not say which colour failed.
TEST(Scheme, StartsWithTheBaseColours) {
  const struct {
    const char *name;
    int value, want;
  } cases[] = {
      {"C_PAPER", C_PAPER, 1},
      {"C_TEXT", C_TEXT, 0},
      {"C_BOTONPAPER0", C_BOTONPAPER0, 1},
      {"C_BOTONPAPER1", C_BOTONPAPER1, 9},
      {"C_BOTONTEXT0", C_BOTONTEXT0, 0},
      {"C_BOTONTEXT1", C_BOTONTEXT1, 0},
      {"C_CBOTONPAPER0", C_CBOTONPAPER0, 1},
      {"C_CBOTONPAPER1", C_CBOTONPAPER1, 3},
      {"C_CBOTONTEXT0", C_CBOTONTEXT0, 0},
      {"C_CBOTONTEXT1", C_CBOTONTEXT1, 0},
      {"C_CHEQUEO0", C_CHEQUEO0, 1},
      {"C_CHEQUEO1", C_CHEQUEO1, 7},
      {"C_EDITPAPER", C_EDITPAPER, 5},
      {"C_EDITTEXT", C_EDITTEXT, 0},
      {"C_SPINPAPER", C_SPINPAPER, 2},
      {"C_SPINTEXT", C_SPINTEXT, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.value, c.want) << c.name;
}

// The far corner is the origin plus the size: 284 + 89 = 373 and 104 + 24 = 128. The short
// constructors supply a size of their own, 50 by 24 for SpinBox and 100 by 24 for the others here,
// while Chequeo is given no size and comes out 16 square. A negative size is kept, not normalised,
// so 50 - 10 leaves x2 at 40, to the left of x1.
TEST(Rectangle, FromOriginAndSize) {
  const struct {
    const char *what;
    Rect got, want;
  } cases[] = {
      {"Xboton short", rect(Xboton(10, 20, "OK")), {10, 20, 110, 44}},
      {"Boton", rect(Boton(284, 104, 89, 24, "EXIT")), {284, 104, 373, 128}},
      {"Boton short", rect(Boton(0, 0, "")), {0, 0, 100, 24}},
      {"CBoton", rect(CBoton(1, 2, 3, 4, "")), {1, 2, 4, 6}},
      {"CBoton short", rect(CBoton(5, 6, "")), {5, 6, 105, 30}},
      {"Xboton negative size", rect(Xboton(50, 50, -10, -5, "")), {50, 50, 40, 45}},
      {"TextoE", rect(TextoE(8, 6, 85, 24, "Frecu")), {8, 6, 93, 30}},
      {"TextoE short", rect(TextoE(10, 10, "Canal")), {10, 10, 110, 34}},
      {"Chequeo", rect(Chequeo(10, 10, "Canal", true)), {10, 10, 26, 26}},
      {"SpinBox", rect(SpinBox(0, 0, 60, 24, 5, 8, 1)), {0, 0, 60, 24}},
      {"SpinBox short", rect(SpinBox(10, 10)), {10, 10, 60, 34}},
      {"SpinBoxD", rect(SpinBoxD(1, 2, 30, 40)), {1, 2, 31, 42}},
      {"SpinBoxD short", rect(SpinBoxD(5, 5)), {5, 5, 105, 29}},
      {"SpinBoxS", rect(SpinBoxS(-4, -4, 8, 8)), {-4, -4, 4, 4}},
      {"SpinBoxS short", rect(SpinBoxS(5, 5)), {5, 5, 105, 29}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
}

// Every way a text gets into a widget keeps at most 19 characters of it.
TEST(Texts, AreCopiedAndCutTo19) {
  using Store = std::function<std::string(const char *)>;
  // Each entry makes its own widget and returns the stored text as a std::string, since the widget
  // is gone once the lambda returns. The parameter stays a plain pointer so that a null can be
  // passed through.
  const struct {
    const char *what;
    Store store;
  } setters[] = {
      {"Xboton", [](const char *s) { return std::string(Xboton(0, 0, s).label); }},
      {"Xboton::SetLabel",
       [](const char *s) {
         // Starting from "old" makes the empty and null cases meaningful: the setter has to clear
         // the earlier text, not merely leave it alone.
         Xboton b(0, 0, "old");
         b.SetLabel(s);
         return std::string(b.label);
       }},
      {"Boton", [](const char *s) { return std::string(Boton(0, 0, 9, 9, s).label); }},
      {"CBoton", [](const char *s) { return std::string(CBoton(0, 0, s).label); }},
      {"TextoE", [](const char *s) { return std::string(TextoE(0, 0, 9, 9, s).texto); }},
      {"TextoE::Value",
       [](const char *s) {
         TextoE e(0, 0, "old");
         e.Value(s);
         return std::string(e.texto);
       }},
      {"TextoS", [](const char *s) { return std::string(TextoS(0, 0, s).label); }},
      {"Chequeo", [](const char *s) { return std::string(Chequeo(0, 0, s).label); }},
      {"SpinBoxD::Append",
       [](const char *s) {
         // The box is new, so the text goes to slot 0. An empty or null text leaves that slot as
         // it began, which also reads back as "".
         SpinBoxD d(0, 0);
         d.Append(s);
         return std::string(d.items[0]);
       }},
  };
  // The third text is exactly 19 characters long and must survive whole; the next two are cut at
  // that same length.
  const struct {
    const char *in, *want;
  } texts[] = {
      {"", ""},
      {"EXIT", "EXIT"},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS"},
      {k25, "ABCDEFGHIJKLMNOPQRS"},
      {k30, "abcdefghijklmnopqrs"},
      {nullptr, ""}, // a null text is taken as empty, never read
  };
  for (const auto &set : setters)
    for (const auto &t : texts)
      EXPECT_EQ(set.store(t.in), t.want) << set.what << " of " << (t.in ? t.in : "(null)");
}

// The caller's buffer is overwritten after both widgets are built. A widget that had kept the
// pointer would now show "xx".
TEST(Texts, AreCopiesNotPointers) {
  char caller[] = "Canal";
  TextoE e(0, 0, caller);
  Xboton b(0, 0, caller);
  strcpy(caller, "xx");
  EXPECT_STREQ(e.texto, "Canal");
  EXPECT_STREQ(b.label, "Canal");
}

// The argument's type picks the overload: an int is written as it is, a float with two decimals,
// and the result is cut to 19 characters. The float nearest 1e15 gives 15 digits plus ".00", 18
// characters, which fit. 1e16f gives 17 digits plus ".00", 20 characters, so the last zero goes,
// and with a minus sign both zeros go. 0.125 is an exact tie and rounds to the even digit, 0.12.
TEST(TextoE, ValueFormatsNumbers) {
  const struct {
    const char *what;
    // Wrapping the call in a function lets int and float cases share one table without converting
    // either, which would select the other overload.
    std::function<void(TextoE &)> set;
    const char *want;
  } cases[] = {
      {"1035", [](TextoE &e) { e.Value(1035); }, "1035"},
      {"-7", [](TextoE &e) { e.Value(-7); }, "-7"},
      {"INT_MIN", [](TextoE &e) { e.Value(INT_MIN); }, "-2147483648"},
      {"103.5f", [](TextoE &e) { e.Value(103.5f); }, "103.50"},
      {"87.25f", [](TextoE &e) { e.Value(87.25f); }, "87.25"},
      {"0.125f rounds as %.2f does", [](TextoE &e) { e.Value(0.125f); }, "0.12"},
      {"-0.5f", [](TextoE &e) { e.Value(-0.5f); }, "-0.50"},
      {"1e15f fits", [](TextoE &e) { e.Value(1e15f); }, "999999986991104.00"},
      {"1e16f loses its last character", [](TextoE &e) { e.Value(1e16f); }, "10000000272564224.0"},
      {"-1e16f", [](TextoE &e) { e.Value(-1e16f); }, "-10000000272564224."},
      {"3e38f, 42 characters formatted", [](TextoE &e) { e.Value(3e38f); }, "3000000005497755757"},
      {"-FLT_MAX", [](TextoE &e) { e.Value(-3.4028235e38f); }, "-340282346638528859"},
      {"infinity", [](TextoE &e) { e.Value(static_cast<float>(INFINITY)); }, "inf"},
  };
  for (const auto &c : cases) {
    TextoE e(0, 0, "old");
    c.set(e);
    EXPECT_STREQ(e.texto, c.want) << c.what;
  }
}

// Points on the border miss. The button spans 284 to 373 across, so 285 and 372 hit while 284 and
// 373 do not. The flat button has x1 = 50 and x2 = 40, and no x is both above 50 and below 40, so
// it can never be hit; neither can one of zero size.
TEST(Hit, ButtonIsStrictlyInside) {
  const Boton quit(284, 104, 89, 24, "EXIT");
  const Xboton flat(50, 50, -10, -10, ""), zero(50, 50, 0, 0, "");
  const struct {
    // A reference to Xboton lets the Boton and the plain Xboton objects go through the same table.
    const Xboton &b;
    int x, y;
    bool want;
  } cases[] = {
      {quit, 285, 105, true},  {quit, 372, 127, true},  {quit, 300, 110, true},
      {quit, 284, 110, false}, {quit, 373, 110, false}, {quit, 300, 104, false},
      {quit, 300, 128, false}, {quit, 0, 0, false},     {flat, 45, 45, false},
      {flat, 50, 50, false},   {flat, 41, 41, false},   {zero, 50, 50, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.b.get(c.x, c.y), c.want) << "(" << c.x << ", " << c.y << ")";
}

// The square runs from 10 to 26 and its border is excluded, so 11 and 25 hit but 10 and 26 miss.
// The last two points lie to the right of the square at heights inside it, and must miss too.
TEST(Hit, CheckBoxIsTheSquareAlone) {
  const Chequeo box(10, 10, "Canal", true);
  const struct {
    int x, y;
    bool want;
  } cases[] = {
      {11, 11, true},  {25, 25, true},  {18, 18, true},  {10, 11, false},
      {26, 20, false}, {20, 26, false}, {40, 15, false}, {31, 12, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(box.get(c.x, c.y), c.want) << c.x << ", " << c.y;
}

// The three spin boxes share one hit test: run the same table on each.
template <class S> void check_spin_hits(const S &even, const S &odd) {
  // The result is 1 for up, 2 for down and 0 for neither. The arrows take up only the left of the
  // box: with x1 = 10, columns 11 and 29 hit, while 10, 30 and 40 miss although the box reaches
  // 60.
  const struct {
    const S &s;
    int x, y, want;
  } cases[] = {
      // 50 x 24 at (10, 10): up rows 11..21, middle row 22 neither, down 23..33.
      {even, 11, 11, 1},
      {even, 29, 21, 1},
      {even, 11, 23, 2},
      {even, 29, 33, 2},
      {even, 10, 11, 0},
      {even, 30, 11, 0},
      {even, 15, 22, 0},
      {even, 15, 10, 0},
      {even, 15, 34, 0},
      {even, 40, 15, 0},
      // 25 high at y1 = 0: the middle line is row 12, in the up zone; row 13 is neither.
      {odd, 5, 1, 1},
      {odd, 5, 12, 1},
      {odd, 5, 13, 0},
      {odd, 5, 14, 2},
      {odd, 5, 24, 2},
      {odd, 5, 0, 0},
      {odd, 5, 25, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.s.get(c.x, c.y), c.want) << "(" << c.x << ", " << c.y << ")";
}

TEST(Hit, SpinBoxArrows) {
  check_spin_hits(SpinBox(10, 10), SpinBox(0, 0, 50, 25, 0, 10, 1));
  check_spin_hits(SpinBoxD(10, 10, 50, 24), SpinBoxD(0, 0, 50, 25));
  check_spin_hits(SpinBoxS(10, 10, 50, 24), SpinBoxS(0, 0, 50, 25));
  // Column 5 is within the arrows' width and row -12 is halfway between y1 = 0 and y2 = -24, so
  // only the vertical check can refuse this point.
  EXPECT_EQ(SpinBox(0, 0, 50, -24, 0, 1, 1).get(5, -12), 0) << "negative height has no zones";
}

TEST(State, TogglesAndMarksChangeOnlyWhenSet) {
  CBoton t(0, 0, "x");
  EXPECT_FALSE(t.GetValue());
  t.SetValue(true);
  EXPECT_TRUE(t.GetValue());
  EXPECT_FALSE(CBoton(0, 0, 9, 9, "x").GetValue());

  Chequeo c(0, 0, "x");
  EXPECT_FALSE(c.value());
  EXPECT_TRUE(Chequeo(0, 0, "x", true).value());
  c.set(true);
  // The point is inside the square, yet the mark must stay as it was: get only reports a hit, and
  // changing the mark is left to whoever calls set.
  c.get(5, 5);
  EXPECT_TRUE(c.value());
  c.set(false);
  EXPECT_FALSE(c.value());
}

// A step of a spin box: '+' Increm, '-' Decrem, '=' SetValue(arg); then valor.
struct Step {
  char op;
  // The expected value comes before the argument so that '+' and '-' steps can omit the latter. An
  // '=' step gives both, as in {'=', 20, 20}.
  int want, arg = 0;
};

// The steps share one widget, so each starts from the value the previous one left. A wrong value
// does not stop the run, and later steps may then fail as a consequence; read the first failure
// first.
template <class S> void run(S &s, const std::vector<Step> &steps) {
  for (size_t i = 0; i < steps.size(); i++) {
    const Step &st = steps[i];
    if (st.op == '+') s.Increm();
    if (st.op == '-') s.Decrem();
    if (st.op == '=') s.SetValue(st.arg);
    EXPECT_EQ(s.GetValue(), st.want) << "step " << i << " '" << st.op << "'";
  }
}

// SetValue does not clamp, Increm applies only the maximum and Decrem only the minimum. With 5 to
// 8, setting 20 keeps 20, a step down gives 19, and a step up then pulls it to 8. Setting -3 works
// the other way: up gives -2, and down pulls it to 5. At INT_MAX a step up must stay put without
// computing a larger int.
TEST(Stepping, SpinBoxKeepsEachBoundInItsOwnStep) {
  const struct {
    const char *what;
    SpinBox s;
    int start;
    std::vector<Step> steps;
  } cases[] = {
      {"short form, 0 to 10",
       SpinBox(10, 10),
       0,
       {{'-', 0},
        {'+', 1},
        {'+', 2},
        {'+', 3},
        {'+', 4},
        {'+', 5},
        {'+', 6},
        {'+', 7},
        {'+', 8},
        {'+', 9},
        {'+', 10},
        {'+', 10},
        {'-', 9}}},
      {"5 to 8",
       SpinBox(0, 0, 60, 24, 5, 8, 1),
       5,
       {{'+', 6},
        {'+', 7},
        {'+', 8},
        {'+', 8},
        {'=', 20, 20},
        {'-', 19},
        {'+', 8},
        {'=', -3, -3},
        {'+', -2},
        {'-', 5},
        {'-', 5}}},
      {"whole int range does not overflow",
       SpinBox(0, 0, 50, 24, INT_MIN, INT_MAX, 1),
       INT_MIN,
       {{'-', INT_MIN},
        {'+', INT_MIN + 1},
        {'=', INT_MAX, INT_MAX},
        {'+', INT_MAX},
        {'-', INT_MAX - 1}}},
  };
  // Copied, not referenced, because the table is const and the steps change the spin box.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.s.GetValue(), c.start);
    run(c.s, c.steps);
  }
  const SpinBox s(0, 0, 60, 24, 5, 8, 3);
  EXPECT_EQ(s.max, 8);
  EXPECT_EQ(s.min, 5);
  EXPECT_EQ(s.tercero, 3);
  EXPECT_EQ(SpinBox(0, 0).tercero, 1);
}

// There must be more names than kSpinItems, so that the overflow cases have one too many. All are
// shorter than 19 characters and are therefore stored uncut.
const char *const kNames[] = {"uno",   "dos",     "tres",   "cuatro",   "cinco", "seis",
                              "siete", "ocho",    "nueve",  "diez",     "once",  "doce",
                              "trece", "catorce", "quince", "dieciseis"};

// Both text spin boxes step through their items in the same way.
template <class S> void check_item_stepping() {
  // The value is an index, and a step up needs an item at the next one: three items stop it at 2.
  // Unlike SpinBox, a value set outside the range is not pulled back. With two items, 3 stays 3 on
  // a step up and goes to 2 on a step down; -5 rises to -4 and then stays there on a step down.
  // Fifteen and sixteen items both stop at 14, as the sixteenth is not stored.
  const struct {
    int items;
    std::vector<Step> steps;
  } cases[] = {
      {0, {{'+', 0}, {'-', 0}}},
      {1, {{'+', 0}, {'-', 0}}},
      {3, {{'+', 1}, {'+', 2}, {'+', 2}, {'-', 1}, {'-', 0}, {'-', 0}}},
      {2, {{'=', 3, 3}, {'+', 3}, {'-', 2}, {'-', 1}}},
      {3, {{'=', 20, 20}, {'+', 20}, {'-', 19}, {'=', -5, -5}, {'+', -4}, {'-', -4}}},
      {15, {{'=', 13, 13}, {'+', 14}, {'+', 14}}},
      {16, {{'=', 13, 13}, {'+', 14}, {'+', 14}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.items << " items appended");
    S s(0, 0);
    for (int i = 0; i < c.items; i++)
      s.Append(kNames[i]);
    // Appending items must not move the selection from 0.
    EXPECT_EQ(s.GetValue(), 0);
    run(s, c.steps);
  }
}

// The box type appears in none of the function's parameters, so it has to be named in each call.
TEST(Stepping, TextSpinBoxesStayWithinTheirItems) {
  check_item_stepping<SpinBoxD>();
  check_item_stepping<SpinBoxS>();
}

// SpinBoxD marks a free slot by an empty text. That is why appending "" has no lasting effect and
// the next text still lands in slot 0.
TEST(Append, CopiedItemsFillFreeSlotsInOrder) {
  SpinBoxD d(0, 0);
  for (const auto &item : d.items)
    EXPECT_STREQ(item, "");
  d.Append("");
  EXPECT_STREQ(d.items[0], "") << "an empty text leaves its slot free";
  d.Append(k25);
  d.Append("dos");
  EXPECT_STREQ(d.items[0], "ABCDEFGHIJKLMNOPQRS");
  EXPECT_STREQ(d.items[1], "dos");

  SpinBoxD full(0, 0);
  for (const char *name : kNames)
    full.Append(name); // sixteen: the last finds no slot
  // The first names must all be intact: the extra one is dropped and does not replace an earlier
  // item.
  for (int i = 0; i < kSpinItems; i++)
    EXPECT_STREQ(full.items[i], kNames[i]);
}

// SpinBoxS stores the pointers themselves, with null marking a free slot, so texts are not cut and
// must outlive the box. EXPECT_EQ compares addresses here, where EXPECT_STREQ would also accept a
// copy.
TEST(Append, BorrowedItemsKeepTheCallersPointers) {
  SpinBoxS s(0, 0);
  for (const char *item : s.items)
    EXPECT_EQ(item, nullptr);
  // Held in a variable so that the same address is appended and compared; two separate "" literals
  // need not share one.
  const char *empty = "";
  s.Append(empty);
  s.Append(k25);
  EXPECT_EQ(s.items[0], empty) << "an empty text still takes its slot";
  EXPECT_EQ(s.items[1], k25);
  s.Append(nullptr);
  EXPECT_EQ(s.items[2], nullptr) << "a null leaves the slot free";

  SpinBoxS full(0, 0);
  for (const char *name : kNames)
    full.Append(name);
  for (int i = 0; i < kSpinItems; i++)
    EXPECT_EQ(full.items[i], kNames[i]);
}

} // namespace
