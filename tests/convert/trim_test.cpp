// Minutia grading and trimming to the budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/neighbours.h"
#include "reference/convert.h"
#include "r7q.h"

namespace R7Q_6_6 {
namespace {

class TrimConverter : public CR7QConverter {
 public:
  using CR7QConverter::CalculateQuality;
  using CR7QConverter::TrimT9W;
};

TrimConverter& Converter() {
  static TrimConverter conv;
  return conv;
}

struct Point {
  int x, y;
};

// A 60-byte-record template; every record's byte 11 holds its original
// position so orders can be read back.
std::vector<unsigned char> Working(int coreX, int coreY, const std::vector<Point>& pts) {
  const int n = static_cast<int>(pts.size());
  std::vector<unsigned char> t(20 + 60 * n, 0);
  detail::PutT9WShort(&t[0], coreX);
  detail::PutT9WShort(&t[2], coreY);
  detail::PutT9WShort(&t[18], n);
  for (int i = 0; i < n; ++i) {
    detail::PutT9WShort(&t[20 + 60 * i], pts[i].x);
    detail::PutT9WShort(&t[22 + 60 * i], pts[i].y);
    t[20 + 60 * i + 11] = static_cast<unsigned char>(i);
    for (int b = 12; b < 60; ++b) t[20 + 60 * i + b] = static_cast<unsigned char>(i * 7 + b);
  }
  return t;
}

std::vector<int> Order(const std::vector<unsigned char>& t) {
  std::vector<int> order;
  for (int i = 0; i < detail::T9WCount(t.data()); ++i) order.push_back(t[20 + 60 * i + 11]);
  return order;
}

std::vector<unsigned char> Trim(const std::vector<unsigned char>& src, int budget, int method,
                                bool palm = false) {
  std::vector<unsigned char> dst(src.size(), 0xEE);
  Converter().TrimT9W(src.data(), dst.data(), 0, 0, budget,
                      static_cast<CR7QConverter::MNT_PRUNE_METHODS>(method), palm);
  return dst;
}

TEST(CalculateQuality, SumOfThreeNearestChebyshevDistances) {
  struct Case {
    std::vector<Point> pts;
    std::vector<int> grades;
  } cases[] = {
      {{{5, 5}}, {0}},
      {{{0, 0}, {3, 7}}, {7, 7}},
      {{{0, 0}, {3, 7}, {10, 1}}, {7 + 10, 7 + 7, 10 + 7}},
      // Four on a line 0, 2, 5, 9 and a far one: three smallest of each row.
      {{{0, 0}, {2, 0}, {5, 0}, {9, 0}, {100, 0}},
       {2 + 5 + 9, 2 + 3 + 7, 3 + 4 + 5, 4 + 7 + 9, 91 + 95 + 98}},
  };
  for (const Case& c : cases) {
    const auto t = Working(0, 0, c.pts);
    std::vector<int> grades(c.pts.size(), -1);
    EXPECT_EQ(
        Converter().CalculateQuality(reinterpret_cast<const _tagT9WTemplateHeader*>(t.data()), grades.data()),
        0);
    EXPECT_EQ(grades, c.grades);
  }
}

TEST(TrimT9W, CentreIsCoreInsideWindowElseCentroid) {
  // Method 0 keeps the nearest to the centre first. Minutia 0 lies at the
  // core, minutia 1 at the centroid of the three.
  struct Case {
    int coreX, coreY;
    int first;
  } cases[] = {{25, 487, 0}, {487, 25, 0}, {24, 300, 1}, {300, 488, 1}, {25, 25, 0}};
  for (const Case& c : cases) {
    const std::vector<Point> pts = {{c.coreX, c.coreY}, {1000, 1000}, {2000 - c.coreX, 2000 - c.coreY}};
    // Centroid: (1000, 1000) exactly.
    const auto out = Trim(Working(c.coreX, c.coreY, pts), 3, 0);
    EXPECT_EQ(Order(out)[0], c.first) << c.coreX << "," << c.coreY;
  }
}

TEST(TrimT9W, MethodOrdersAndBudgets) {
  const std::vector<Point> line = {{250, 250}, {300, 250}, {262, 250}, {251, 250}, {400, 250}};
  struct Case {
    const char* what;
    std::vector<Point> pts;
    int budget, method;
    bool palm;
    std::vector<int> order;
  } cases[] = {
      // Nearest to the core (250, 250) first, all kept (n <= budget).
      {"centre distance", line, 10, 0, false, {0, 3, 2, 1, 4}},
      {"centre distance cut", line, 3, 0, false, {0, 3, 2}},
      // Grades in stored order: 1+12+50, 38+49+50, 11+12+38, 1+11+49,
      // 100+138+149. The selection sort moves 0 behind 1 and leaves the tied
      // 61s in the order its exchanges made.
      {"quality", line, 10, 1, false, {4, 1, 0, 3, 2}},
      // Keys 4 * grade - trunc(rho) + 400: 652, 898, 632, 643, 1798.
      {"quality and centre", line, 2, 2, false, {4, 1}},
      // Equal grades (two minutiae): rho 10.82 truncates to 10 like 10.198,
      // so the keys tie and the first stays first (rounding or exact
      // distances would put the second first).
      {"truncated distance tie", {{259, 256}, {260, 252}}, 2, 2, false, {0, 1}},
      {"nearer first on equal grades", {{270, 250}, {255, 250}}, 2, 2, false, {1, 0}},
      // Method 3: ratio 2.5, k * 2.5 + 0.5 truncated for k = 0..3.
      {"uniform",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}},
       4,
       3,
       false,
       {0, 3, 5, 8}},
      {"uniform within budget", line, 5, 3, false, {0, 1, 2, 3, 4}},
      {"unknown method copies", line, 2, 7, false, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    const auto out = Trim(Working(250, 250, c.pts), c.budget, c.method, c.palm);
    EXPECT_EQ(Order(out), c.order) << c.what;
  }
}

TEST(TrimT9W, DefaultBudgetDependsOnPalm) {
  std::vector<Point> pts;
  for (int i = 0; i < 300; ++i) pts.push_back({(i * 37) % 500, (i * 91) % 500});
  const auto t = Working(250, 250, pts);
  EXPECT_EQ(detail::T9WCount(Trim(t, 0, 1, false).data()), 250);
  EXPECT_EQ(detail::T9WCount(Trim(t, 0, 1, true).data()), 300);
  EXPECT_EQ(detail::T9WCount(Trim(t, -5, 1, false).data()), 250);
}

TEST(TrimT9W, EqualsPlainFormOnRandomTemplates) {
  std::uint64_t state = 99;
  auto next = [&state](int mod) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(mod));
  };
  for (int round = 0; round < 300; ++round) {
    const int n = next(8) == 0 ? 260 + next(60) : next(60);
    const int span = next(2) ? 60 : 5000;
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) pts.push_back({next(span) - span / 8, next(span) - span / 8});
    const auto src = Working(next(600), next(600), pts);
    const int method = next(5);
    const int budgets[] = {0, 3, 10, n, n > 1 ? n - 1 : 1, n + 5, 250};
    const int budget = budgets[next(7)];
    const bool palm = next(2) == 1;
    const int xo = next(3) == 0 ? next(100) - 50 : 0, yo = next(3) == 0 ? next(100) - 50 : 0;
    const auto expected = r7qref::ReferenceTrim(src, xo, yo, budget, method, palm);
    std::vector<unsigned char> dst(src.size(), 0xEE);
    Converter().TrimT9W(src.data(), dst.data(), xo, yo, budget,
                        static_cast<CR7QConverter::MNT_PRUNE_METHODS>(method), palm);
    ASSERT_EQ(dst, expected) << "round " << round << " method " << method << " n " << n << " budget "
                             << budget;
    std::vector<unsigned char> same = src;  // source and destination one buffer
    Converter().TrimT9W(same.data(), same.data(), xo, yo, budget,
                        static_cast<CR7QConverter::MNT_PRUNE_METHODS>(method), palm);
    ASSERT_EQ(same, expected) << "in place, round " << round;
    std::vector<int> grades(n > 0 ? n : 1);
    Converter().CalculateQuality(reinterpret_cast<const _tagT9WTemplateHeader*>(src.data()), grades.data());
    if (n > 0) {
      ASSERT_EQ(std::vector<int>(grades.begin(), grades.begin() + n), r7qref::ReferenceGrades(src.data()));
    }
  }
}

}  // namespace
}  // namespace R7Q_6_6
