// SPDX-License-Identifier: GPL-3.0-or-later
#include "skin_media.h"

namespace {

// Every page fits its panel exactly, so nothing scrolls.
const char PageHead[] = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>QuorlinHub</title>
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; border: 0; }
body { font: 12px "SimSun", "宋体", "AR PL UMing CN", "WenQuanYi Zen Hei", sans-serif; color: #233b57;
       -webkit-user-select: none; user-select: none; cursor: default; }
)";

// PageHead leaves the style element open, so style must be bare CSS rules; body is placed inside
// the body element. Both are read as NUL-terminated C strings.
QByteArray page(const char *style, const char *body)
{
    return QByteArray(PageHead) + style + "</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// The hero band is 190 pixels tall and the tiles start at 214, leaving a 24-pixel gap. The
// translucent circle pokes past the band's top right; body's overflow: hidden keeps it from adding
// scroll.
const char BlankStyle[] = R"(body { background: linear-gradient(160deg, #f7fbff 0%, #e3eefa 100%); }
.hero { position: absolute; left: 0; right: 0; top: 0; height: 190px;
        background: linear-gradient(135deg, #1f6bb6 0%, #0e3a6e 100%); color: #fff; }
.hero::after { content: ""; position: absolute; right: -60px; top: -80px; width: 300px; height: 300px;
               border-radius: 50%; background: rgba(255, 255, 255, 0.07); }
.hero h1 { margin: 0; padding: 52px 0 0 40px; font-size: 24px; font-weight: bold; letter-spacing: 1px; }
.hero p { margin: 12px 0 0 40px; color: #c4e2ff; }
.tiles { position: absolute; left: 40px; right: 40px; top: 214px; display: flex; gap: 16px; }
.tile { flex: 1; height: 118px; background: #fff; border: 1px solid #b4c9df; border-radius: 6px;
        box-shadow: 0 2px 6px rgba(14, 58, 110, 0.10); text-align: center; }
.tile b { display: block; margin: 22px auto 10px; width: 40px; height: 40px; border-radius: 10px;
          background: linear-gradient(#ffb33c, #f07b12); color: #fff; font-size: 20px; line-height: 40px; }
.tile span { color: #6b8097; }
)";

// In each tile, b is the single character on the orange 40-pixel badge and span is the grey
// caption. flex: 1 splits the row into three equal widths.
const char BlankBody[] = R"(<div class="hero">
<h1>欢迎来到 QuorlinHub 游戏大厅</h1>
<p>精彩内容正在准备中，请稍候……</p>
</div>
<div class="tiles">
<div class="tile"><b>游</b><span>海量精品游戏</span></div>
<div class="tile"><b>装</b><span>一键下载安装</span></div>
<div class="tile"><b>友</b><span>好友一起畅玩</span></div>
</div>
)";

// A thin horizontal strip with fixed line heights. The headline and caption fill 7 + 16 + 3 + 12 =
// 38 pixels from the top, and the rounded "go" pill sits at the right edge.
const char TopStyle[] = R"(body { background: linear-gradient(90deg, #f07b12 0%, #ffb33c 100%); color: #fff; }
.ad { position: absolute; left: 12px; top: 7px; }
.ad b { display: block; font-size: 14px; line-height: 16px; text-shadow: 0 1px 0 #b05000; }
.ad span { display: block; margin-top: 3px; line-height: 12px; color: #fff3dc; }
.go { position: absolute; right: 10px; top: 12px; padding: 2px 8px; border-radius: 9px;
      background: rgba(255, 255, 255, 0.25); line-height: 14px; }
)";

const char TopBody[] = R"(<div class="ad"><b>新游抢先体验</b><span>登录即送见面礼</span></div>
<div class="go">立即查看</div>
)";

// The spinner stands still: a page that never stops animating keeps the renderer drawing for as
// long as a sign-in waits, which on a machine without a GPU is most of a core.
const char LoadingStyle[] = R"(body { background: #f7fafd; }
.box { position: absolute; left: 0; right: 0; top: 0; bottom: 0; display: flex; align-items: center;
       justify-content: center; }
.spin { width: 22px; height: 22px; margin-right: 12px; border-radius: 50%; border: 3px solid #cfe0f2;
        border-top-color: #1f6bb6; transform: rotate(45deg); }
.text b { display: block; font-size: 14px; color: #1a64b4; }
.text span { display: block; margin-top: 6px; color: #6b8097; }
)";

// The flex box in LoadingStyle centres the spinner and the two text lines together, both ways.
const char LoadingBody[] = R"(<div class="box"><div class="spin"></div>
<div class="text"><b>正在登录，请稍候……</b><span>正在连接游戏大厅服务器</span></div></div>
)";

// A column flex stacks the mark, heading and paragraphs in the centre. The mark's 64-pixel line
// height centres its character in the 64-pixel circle.
const char ErrorStyle[] = R"(body { background: linear-gradient(160deg, #fbfdff 0%, #e8eff7 100%); }
.box { position: absolute; left: 0; right: 0; top: 0; bottom: 0; display: flex; flex-direction: column;
       align-items: center; justify-content: center; text-align: center; }
.mark { width: 64px; height: 64px; border-radius: 50%; background: linear-gradient(#ffb33c, #f07b12);
        color: #fff; font: bold 40px/64px Arial, sans-serif; box-shadow: 0 3px 10px rgba(240, 123, 18, 0.35); }
h1 { margin: 20px 0 8px; font-size: 16px; color: #233b57; }
p { margin: 4px 0; color: #6b8097; }
)";

const char ErrorBody[] = R"(<div class="box"><div class="mark">!</div>
<h1>页面暂时无法打开</h1>
<p>请检查网络连接，或稍后再试。</p>
<p>游戏列表仍可正常使用，双击游戏即可开始。</p></div>
)";

} // namespace

// Paths are relative to the app folder, and each page is assembled anew on every call.
QList<SkinFile> localPages()
{
    return {
        {QStringLiteral("pages/blank.html"), page(BlankStyle, BlankBody)},
        {QStringLiteral("pages/top.html"), page(TopStyle, TopBody)},
        {QStringLiteral("pages/loading.html"), page(LoadingStyle, LoadingBody)},
        {QStringLiteral("pages/error.html"), page(ErrorStyle, ErrorBody)},
    };
}
