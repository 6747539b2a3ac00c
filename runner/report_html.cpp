// The HTML report of a run: one page that needs nothing but itself (styles
// and script inline, no network). The summary, the failures on a tab of
// their own, every request with what it sent and received and its
// assertions, the scripts' console lines. Every text is HTML-escaped; the
// chart's data rides in a JSON <script> block with every '<' and U+2028/9
// written as escapes, so no text of a run can end the block or the script.
#include <cstdio>
#include <new>

#include "json_doc.h"
#include "runner.h"

namespace runner {
namespace {

// Bodies longer than this are folded in a closed <details>.
constexpr size_t kFoldBytes = 1024;

// Fixed-point text with the given count of decimals: number(12.345, 1) gives "12.3". snprintf
// bounds the write to the buffer, so a very large value is cut short instead of running past it.
std::string number(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// JSON text made safe inside <script>: '<' and the JavaScript line ends.
std::string script_safe(const std::string &json) {
    std::string out;
    // A lower bound: every replacement is longer than what it replaces ('<' is 1 byte, the line
    // ends are 3, each escape is 6), so the result may still outgrow it.
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        // Plain char may be signed, and a byte such as 0xE2 would then compare as a negative
        // number and match nothing below.
        unsigned char c = static_cast<unsigned char>(json[i]);
        if (c == '<') {
            out += "\\u003c";
        } else if (c == 0xE2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
            // In UTF-8 U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so the third byte picks the
            // escape. Other characters led by E2, such as the dash E2 80 93, are copied byte by
            // byte.
            out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Passes the two continuation bytes; the loop's own step passes the lead byte. Without
            // this they would follow the escape as stray bytes.
            i += 2;
        } else {
            out += json[i];
        }
    }
    return out;
}

// The class names here are tied to the markup written below and to kScript, which moves "on"
// between tabs. The green and red are written out again in kScript for the charts, so a change of
// colour has to be made in both.
const char *kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0;background:#f5f6f8;color:#1d2430}
header{background:#1d2430;color:#fff;padding:14px 24px}header h1{margin:0;font-size:20px}
header .meta{color:#b8c0cc;font-size:12px}
main{padding:16px 24px}
.cards{display:flex;flex-wrap:wrap;gap:12px;margin-bottom:16px}
.card{background:#fff;border-radius:6px;padding:10px 16px;min-width:120px;box-shadow:0 1px 2px #0002}
.card .n{font-size:22px;font-weight:600}.card .l{color:#5b6576;font-size:12px}
.bad .n{color:#c62828}.good .n{color:#2e7d32}
.charts{display:flex;flex-wrap:wrap;gap:16px;margin-bottom:16px}
.chart{background:#fff;border-radius:6px;padding:10px;box-shadow:0 1px 2px #0002}
.chart h3{margin:0 0 6px;font-size:13px;color:#5b6576}
nav button{border:0;background:#dde1e7;padding:8px 14px;margin-right:4px;border-radius:6px 6px 0 0;cursor:pointer;font:inherit}
nav button.on{background:#fff;font-weight:600}
section.tab{display:none;background:#fff;padding:12px;border-radius:0 6px 6px 6px}section.tab.on{display:block}
.req{border:1px solid #dde1e7;border-left:5px solid #2e7d32;border-radius:4px;margin:8px 0;padding:8px 10px}
.req.failed{border-left-color:#c62828}
.req h4{margin:0 0 4px;font-size:14px}.method{font-weight:700;margin-right:6px}
.url{font-family:monospace;word-break:break-all}
.status{float:right;color:#5b6576}
table{border-collapse:collapse;margin:4px 0}td,th{border:1px solid #e3e6ea;padding:2px 6px;text-align:left;vertical-align:top;font-size:12px}
pre{background:#f5f6f8;padding:6px;overflow:auto;max-height:400px;margin:4px 0;font-size:12px;white-space:pre-wrap;word-break:break-all}
.pass{color:#2e7d32}.fail{color:#c62828}.skip{color:#8a6d00}
.msg{font-family:monospace;color:#c62828}
details summary{cursor:pointer;color:#34495e}
.console .level{display:inline-block;width:50px;color:#5b6576}
#script-errors{color:#c62828}
)";

// The page's script: tabs, the two charts from the data block, and any
// script error shown on the page (and kept in body[data-errors]).
const char *kScript = R"(
(function(){
var errors=[];
window.onerror=function(m,s,l){errors.push(String(m)+' (line '+l+')');
  document.body.setAttribute('data-errors',errors.join('; '));
  document.getElementById('script-errors').textContent='Script error: '+errors.join('; ');};
var NS='http://www.w3.org/2000/svg';
function el(name,attrs,parent){var e=document.createElementNS(NS,name);
  for(var k in attrs)e.setAttribute(k,attrs[k]);if(parent)parent.appendChild(e);return e;}
function tabs(){var buttons=document.querySelectorAll('nav button');
  for(var i=0;i<buttons.length;i++)buttons[i].addEventListener('click',function(){
    for(var j=0;j<buttons.length;j++){buttons[j].classList.remove('on');
      document.getElementById(buttons[j].getAttribute('data-tab')).classList.remove('on');}
    this.classList.add('on');document.getElementById(this.getAttribute('data-tab')).classList.add('on');});}
function pie(data){var box=document.getElementById('chart-split');
  var svg=el('svg',{width:250,height:150,viewBox:'0 0 250 150',role:'img'},box);
  var parts=[['passed',data.passed,'#2e7d32'],['failed',data.failed,'#c62828']];
  var total=data.passed+data.failed,angle=-Math.PI/2,cx=70,cy=75,r=60;
  parts.forEach(function(p,i){
    el('rect',{x:150,y:45+i*30,width:12,height:12,fill:p[2]},svg);
    var t=el('text',{x:168,y:56+i*30,'font-size':12},svg);t.textContent=p[0]+' '+p[1];
    if(!total||!p[1])return;
    if(p[1]===total){el('circle',{cx:cx,cy:cy,r:r,fill:p[2]},svg);return;}
    var a2=angle+2*Math.PI*p[1]/total,large=a2-angle>Math.PI?1:0;
    el('path',{fill:p[2],d:'M'+cx+','+cy+' L'+(cx+r*Math.cos(angle))+','+(cy+r*Math.sin(angle))+
      ' A'+r+','+r+' 0 '+large+' 1 '+(cx+r*Math.cos(a2))+','+(cy+r*Math.sin(a2))+' Z'},svg);
    angle=a2;});
  if(!total){var t=el('text',{x:30,y:80,'font-size':12},svg);t.textContent='no requests';}}
function bars(data){var box=document.getElementById('chart-times');
  var n=data.requests.length,w=Math.max(300,Math.min(900,n*24+60)),h=170,left=50,bottom=20;
  var svg=el('svg',{width:w,height:h,viewBox:'0 0 '+w+' '+h,role:'img'},box);
  var max=0;data.requests.forEach(function(q){if(q.ms>max)max=q.ms;});
  if(!max)max=1;
  el('line',{x1:left,y1:h-bottom,x2:w-5,y2:h-bottom,stroke:'#999'},svg);
  var top=el('text',{x:2,y:14,'font-size':11},svg);top.textContent=max.toFixed(1)+' ms';
  var step=(w-left-10)/Math.max(n,1);
  data.requests.forEach(function(q,i){var bh=Math.max((h-bottom-20)*q.ms/max,2);
    var bw=Math.min(Math.max(step-4,1),40);
    var b=el('rect',{x:left+i*step+(step-bw)/2,y:h-bottom-bh,width:bw,height:bh,
      fill:q.passed?'#2e7d32':'#c62828'},svg);
    var tip=el('title',{},b);tip.textContent=q.name+': '+q.ms.toFixed(1)+' ms';});}
try{var data=JSON.parse(document.getElementById('report-data').textContent);
  tabs();pie(data);bars(data);document.body.setAttribute('data-drawn','yes');}
catch(e){window.onerror(e.message,'',0);}
})();
)";

// Collects markup in one string; the calls chain. Whatever comes from a run goes through text().
// raw() escapes nothing, so it is only for markup, fixed words and numbers.
class Page {
public:
    // Text as text: XML's escapes serve HTML too (and repair what is not UTF-8).
    Page &text(const std::string &t) {
        out_ += xml_escape(t);
        return *this;
    }
    Page &raw(const char *markup) {
        out_ += markup;
        return *this;
    }
    Page &raw(const std::string &markup) {
        out_ += markup;
        return *this;
    }
    // Moves the string out without copying it, so a page is finished with once this is called.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Only value is escaped; id, label and kind go in as markup and must be literals fit for it. kind
// is a second class on the card: the stylesheet colours the number for "good" and "bad", and ""
// leaves it plain.
void card(Page &p, const char *id, const char *label, const std::string &value, const char *kind = "") {
    p.raw("<div class=\"card ").raw(kind).raw("\"><div class=\"n\" id=\"").raw(id).raw("\">").text(value);
    p.raw("</div><div class=\"l\">").raw(label).raw("</div></div>\n");
}

// An empty list writes nothing, not even a title. Otherwise the table sits in a closed <details>
// whose summary carries the count, as in "Request headers (3)", with a row per entry in the list's
// order.
void headers(Page &p, const char *title, const Assignments &list) {
    if (list.empty()) return;
    p.raw("<details><summary>").raw(title).raw(" (").raw(std::to_string(list.size())).raw(")</summary><table>");
    for (const auto &[name, value] : list) p.raw("<tr><th>").text(name).raw("</th><td>").text(value).raw("</td></tr>");
    p.raw("</table></details>\n");
}

// size is only what the label states, while emptiness and folding go by text itself. An empty text
// therefore writes nothing, even when size is not 0.
void body(Page &p, const char *title, const std::string &text, long long size) {
    if (text.empty()) return;
    std::string label = std::string(title) + " (" + std::to_string(size) + " bytes)";
    // A text of 1024 bytes is still shown open; one of 1025 is folded.
    if (text.size() > kFoldBytes)
        p.raw("<details><summary>").text(label).raw("</summary><pre>").text(text).raw("</pre></details>\n");
    else
        p.raw("<div>").text(label).raw("</div><pre>").text(text).raw("</pre>\n");
}

// Folder "Users" and name "Login" give "Users / Login"; without a folder the name stands alone.
// Block headings, console lines and chart tooltips all use it, so a request reads the same in
// each.
std::string path_of(const RequestResult &r) { return r.folder.empty() ? r.name : r.folder + " / " + r.name; }

// Writes one request's whole block. iterations is the number of iterations known when the block is
// written, not the run's final count, and decides only whether the heading names its iteration.
// Blocks::add() relies on the order of the heading: name, iteration label, status span.
void request_block(Page &p, const RequestResult &r, int iterations) {
    p.raw(r.passed ? "<div class=\"req\">" : "<div class=\"req failed\">");
    p.raw("<h4>").text(path_of(r));
    if (iterations > 1) p.raw(" <small>iteration ").raw(std::to_string(r.iteration + 1)).raw("</small>");
    // Blocks::add() searches for this exact tag to place its label, so the two must change
    // together. The name before it is escaped and cannot contain the tag itself.
    p.raw("<span class=\"status\">");
    // A status of 0 or less is shown as no response. The reason may be empty, as it is over
    // HTTP/2, and then the number stands without a trailing space.
    if (r.status > 0)
        p.text(std::to_string(r.status) + (r.reason.empty() ? "" : " " + r.reason));
    else
        p.raw("no response");
    // The time has its own condition, so a request that got no response can still show how long it
    // took; the size needs a status.
    if (r.timing.present) p.text(" · " + number(r.timing.total_ms, 1) + " ms");
    if (r.status > 0) p.text(" · " + std::to_string(r.response_size) + " B");
    p.raw("</span></h4>\n<div><span class=\"method\">").text(r.method).raw("</span><span class=\"url\">").text(r.url);
    p.raw("</span></div>\n");
    if (!r.passed && !r.error.empty())
        p.raw("<div class=\"msg\" data-kind=\"").raw(failure_kind_name(r.kind)).raw("\">").text(r.error).raw("</div>\n");
    // Shown whatever the verdict, unlike the error above. An event "test" gives "test-script
    // error: " and the message.
    for (const ScriptError &e : r.script_errors)
        p.raw("<div class=\"msg\">").text(e.event + "-script error: " + e.message).raw("</div>\n");
    if (!r.assertions.empty()) {
        p.raw("<table class=\"assertions\">");
        for (const ScriptAssertion &a : r.assertions) {
            // skipped is tested first, so a skipped assertion is never shown as passed or failed,
            // whatever its passed flag says.
            const char *cls = a.skipped ? "skip" : a.passed ? "pass" : "fail";
            const char *mark = a.skipped ? "skipped" : a.passed ? "passed" : "failed";
            p.raw("<tr class=\"").raw(cls).raw("\"><td>").raw(mark).raw("</td><td>").text(a.name).raw("</td><td class=\"msg\">");
            // Written for each assertion, with an empty cell when there is no message, so that
            // every row has three cells.
            p.text(a.error).raw("</td></tr>");
        }
        p.raw("</table>\n");
    }
    headers(p, "Request headers", r.request_headers);
    body(p, "Request body", r.request_body, static_cast<long long>(r.request_body.size()));
    headers(p, "Response headers", r.response_headers);
    // The label takes response_size, the same figure as in the heading, and not the length of the
    // text. A body that was not kept is left out.
    if (r.body_kept) body(p, "Response body", r.response_body, r.response_size);
    if (!r.console.empty()) {
        p.raw("<pre class=\"console\">");
        for (const ScriptConsoleLine &l : r.console)
            p.raw("<span class=\"level\">").text(l.level).raw("</span>").text(l.text).raw("\n");
        p.raw("</pre>\n");
    }
    p.raw("</div>\n");
}

// What the charts draw: the split of the verdicts and each request's time.
// Each request's entry is written as the run goes; the whole is the
// minified JSON of {"passed","failed","requests":[...]}.
std::string chart_entry(const RequestResult &r) {
    // The holder owns the document and everything added to it, so it has to live until the text is
    // written on return.
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *o = yyjson_mut_doc_get_root(doc);
    std::string name = path_of(r);
    // Copies the name into the document by its length, so the entry does not depend on the local
    // string.
    yyjson_mut_obj_add_strncpy(doc, o, "name", name.data(), name.size());
    // A request without timing still gets an entry, with 0 ms, so the chart keeps one bar per
    // request; bars() draws such a bar at its minimum height of 2.
    yyjson_mut_obj_add_real(doc, o, "ms", r.timing.present ? r.timing.total_ms : 0.0);
    yyjson_mut_obj_add_bool(doc, o, "passed", r.passed);
    return script_safe(util::write_json(o));
}

// Request blocks as the run goes. Those of the first iteration carry no
// iteration number in a run that ends with one iteration begun, and
// "iteration 1" in one that begins more; which is known only at the end, so
// both forms of them are set aside.
class Blocks {
public:
    explicit Blocks(const std::string &dir) : first_plain_(dir), first_numbered_(dir), rest_(dir) {}
    // block as written for the run's iteration count so far.
    void add(const RequestResult &r, const std::string &block) {
        // A block of a later iteration already carries its number, so one form of it is enough. A
        // block of iteration 0 must come without one, or the numbered form would name the
        // iteration twice.
        if (r.iteration > 0) {
            rest_.append(block);
            return;
        }
        first_plain_.append(block);
        std::string numbered = block;
        // Puts the label where request_block() writes it for later iterations: "Login" followed by
        // the status span becomes "Login <small>iteration 1</small>" and then the span. Were the
        // tag not found, the label would go in front of the block.
        size_t at = numbered.find("<span class=\"status\">");
        numbered.insert(at == std::string::npos ? 0 : at, " <small>iteration 1</small>");
        first_numbered_.append(numbered);
    }
    // iterations must be the run's final count, since it settles which form of the first
    // iteration's blocks is written. Those blocks come before the ones of all later iterations.
    void copy_to(TextSink &out, int iterations) {
        (iterations > 1 ? first_numbered_ : first_plain_).copy_to(out);
        rest_.copy_to(out);
    }

private:
    Spool first_plain_, first_numbered_, rest_;
};

// Each finished request is turned into markup at once and set aside, because the counts at the
// head of the page are known only at the end. finish() then writes the head and copies the pieces
// in after it, so it belongs after the last request_finished().
class HtmlWriter : public ReportWriter {
public:
    explicit HtmlWriter(const std::string &dir) : failed_blocks_(dir), blocks_(dir), console_(dir), chart_(dir) {}
    void request_finished(const RequestResult &r) override;
    void finish(const RunReport &report, const Stats &s, TextSink &out) override;

private:
    Blocks failed_blocks_, blocks_;
    // Both hold finished text: console_ the escaped lines, chart_ the JSON entries joined by
    // commas, without the brackets around them.
    Spool console_, chart_;
    size_t requests_ = 0, failed_ = 0, lines_ = 0;
};

void HtmlWriter::request_finished(const RequestResult &r) {
    ++requests_;
    Page block;
    // From the second iteration on, the run has more than one.
    request_block(block, r, r.iteration + 1);
    std::string text = block.take();
    // A failed request goes into both lists, so the Requests tab stays complete.
    if (!r.passed) {
        ++failed_;
        failed_blocks_.add(r, text);
    }
    blocks_.add(r, text);
    // This tab mixes the lines of all requests, so each is prefixed with its request's path, which
    // the console inside a request's block does not need.
    Page lines;
    for (const ScriptConsoleLine &l : r.console) {
        ++lines_;
        lines.raw("<span class=\"level\">").text(l.level).raw("</span>").text(path_of(r) + ": " + l.text).raw("\n");
    }
    console_.append(lines.take());
    // requests_ already counts this request, so 1 means the first, which takes no comma. Entries a
    // and b are stored as "a,b", which finish() closes into an array.
    chart_.append(requests_ > 1 ? "," + chart_entry(r) : chart_entry(r));
}

// Builds the head in a Page, then writes to out in page order: failures, requests, console, chart
// data, script. The script comes last because it runs as soon as the browser reaches it, and by
// then the tabs, the chart boxes and the data must exist.
void HtmlWriter::finish(const RunReport &report, const Stats &s, TextSink &out) {
    Page p;
    p.raw("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    p.text(report.title.empty() ? report.source : report.title).raw(" – run report</title>\n<style>").raw(kStyle);
    p.raw("</style></head>\n<body>\n<header><h1>").text(report.title.empty() ? report.source : report.title);
    // Milliseconds shown as seconds: 1534 gives "1.53 s".
    p.raw("</h1><div class=\"meta\">").text(report.source).text(" · " + number(report.elapsed_ms / 1000.0, 2) + " s");
    if (report.interrupted) p.raw(" · interrupted");
    if (report.timed_out) p.raw(" · stopped by its time limit");
    if (report.not_run > 0) p.text(" · " + std::to_string(report.not_run) + " not run");
    p.raw("</div></header>\n<main>\n<div id=\"script-errors\"></div>\n<div class=\"cards\">\n");
    // With no iteration run, the count asked for is shown. The same number picks the form of the
    // first iteration's blocks below, so the card and the labels agree.
    int iterations = report.iterations_run > 0 ? report.iterations_run : report.iterations;
    card(p, "count-iterations", "iterations", std::to_string(iterations));
    card(p, "count-requests", "requests", std::to_string(s.requests));
    card(p, "count-passed", "requests passed", std::to_string(s.passed), "good");
    // Red only when something failed; a count of 0 keeps the plain colour. The other two failure
    // counts do the same.
    card(p, "count-failed", "requests failed", std::to_string(s.failed), s.failed ? "bad" : "");
    card(p, "count-assertions", "assertions", std::to_string(s.assertions));
    card(p, "count-assertions-failed", "assertions failed", std::to_string(s.assertions_failed),
         s.assertions_failed ? "bad" : "");
    card(p, "count-script-errors", "script errors", std::to_string(s.script_errors), s.script_errors ? "bad" : "");
    card(p, "time-average", "average response (ms)", number(s.mean_ms, 1));
    card(p, "data-received", "bytes received", std::to_string(s.bytes_received));
    // The boxes hold only their titles here; pie() and bars() find them by these ids and add the
    // drawings.
    p.raw("</div>\n<div class=\"charts\"><div class=\"chart\" id=\"chart-split\"><h3>Requests passed and failed</h3>"
          "</div><div class=\"chart\" id=\"chart-times\"><h3>Response time per request</h3></div></div>\n");

    // The failures come first; with none, the requests are shown.
    const char *on = " class=\"on\"", *off = "";
    // Each data-tab must equal the id of its section, as the script looks the section up by it.
    // The same test of failed_ marks the button here and the section below, so the page opens with
    // one matching pair on.
    p.raw("<nav><button").raw(failed_ ? on : off).raw(" data-tab=\"tab-failures\">Failures (").raw(std::to_string(failed_));
    p.raw(")</button><button").raw(failed_ ? off : on).raw(" data-tab=\"tab-requests\">Requests (");
    p.raw(std::to_string(requests_));
    p.raw(")</button><button data-tab=\"tab-console\">Console (").raw(std::to_string(lines_)).raw(")</button></nav>\n");

    p.raw(failed_ ? "<section class=\"tab on\" id=\"tab-failures\">\n" : "<section class=\"tab\" id=\"tab-failures\">\n");
    if (failed_ == 0) p.raw("<p>No request failed.</p>\n");
    // The head has to reach out before the stored blocks do; from here on everything is written to
    // out directly.
    out.write(p.take());
    failed_blocks_.copy_to(out, iterations);
    out.write(failed_ ? "</section>\n<section class=\"tab\" id=\"tab-requests\">\n"
                      : "</section>\n<section class=\"tab on\" id=\"tab-requests\">\n");
    blocks_.copy_to(out, iterations);
    out.write("</section>\n<section class=\"tab console\" id=\"tab-console\">\n");
    if (lines_ == 0) {
        out.write("<p>No console output.</p>\n");
    } else {
        out.write("<pre>");
        console_.copy_to(out);
        out.write("</pre>\n");
    }
    // A browser does not run a script block of this type; the page's script reads it as text and
    // parses it.
    out.write("</section>\n</main>\n<script type=\"application/json\" id=\"report-data\">");
    // The totals come from the run's statistics, the entries from chart_. A run without requests
    // leaves "requests":[], which still parses, and with both totals 0 the pie says "no requests".
    out.write("{\"passed\":" + std::to_string(s.passed) + ",\"failed\":" + std::to_string(s.failed) + ",\"requests\":[");
    chart_.copy_to(out);
    out.write(std::string("]}</script>\n<script>") + kScript + "</script>\n</body></html>\n");
}

}  // namespace

std::unique_ptr<ReportWriter> html_report_writer(const std::string &spool_dir) {
    return std::make_unique<HtmlWriter>(spool_dir);
}

// The page for a report already complete, as one string. It goes through the same writer as a run
// reported request by request, so the markup is defined in one place.
std::string html_report(const RunReport &report) {
    std::unique_ptr<ReportWriter> writer = html_report_writer();
    return report_text(*writer, report);
}

}  // namespace runner
