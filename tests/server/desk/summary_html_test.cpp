#include "server/desk/summary_html.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* markdown;
  const char* present;  // must be in the HTML
  const char* absent;   // must not be
};

TEST(SummaryHtml, HostileMarkdownStaysText) {
  const Case cases[] = {
      {"# Title\n\nsome *text*", "<h1>Title</h1>", "<script"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script"},
      {"a <img src=x onerror=alert(1)> b", "&lt;img src=x onerror=alert(1)&gt;", "<img"},
      {"[site](https://quorvel.test/a?b=1&c=2)",
       "<a href=\"https://quorvel.test/a?b=1&amp;c=2\" rel=\"noreferrer\">site</a>", "<img"},
      {"[mail](mailto:support@quorvel.test)", "href=\"mailto:support@quorvel.test\"", "<img"},
      {"[click](javascript:alert(1))", "click", "href"},
      {"[click](JaVaScRiPt:alert(1))", "click", "href"},
      {"[click](data:text/html,<script>alert(1)</script>)", "click", "href"},
      {"[click](javascript&#58;alert(1))", "click", "href"},
      {"[rel](/tickets)", "rel", "href"},
      {"<javascript:alert(1)>", "javascript:alert(1)", "href"},
      {"![tracker](https://evil.test/pixel.png)", "[image: tracker]", "<img"},
      {"![alt](https://evil.test/p.png \"title\")", "[image: alt]", "evil.test"},
      {"[![inner](https://evil.test/i.png)](https://quorvel.test)", "[image: inner]", "<img"},
      {"`<b>code</b>`", "<code>&lt;b&gt;code&lt;/b&gt;</code>", "<b>"},
      {"```\n<iframe src=x>\n```", "&lt;iframe src=x&gt;", "<iframe"},
      {"a \"quoted\" 'value'", "&quot;quoted&quot; &#39;value&#39;", "\"quoted\""},
      {"&lt;b&gt; entity", "&amp;lt;b&amp;gt;", "<b>"},
      {"bidi \xE2\x80\xAE reversed", "\\u202e", "\xE2\x80\xAE"},
      {"bad \xFF byte", "\xEF\xBF\xBD", "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const std::string html = SummaryHtml::render(c.markdown);
    EXPECT_NE(html.find(c.present), std::string::npos) << html;
    EXPECT_EQ(html.find(c.absent), std::string::npos) << html;
  }
}

}  // namespace
