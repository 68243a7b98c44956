"""The demo service's built-in catalogue: hosts, authors, videos and their comments.

Everything the service answers is derived from the tables here, so tests can fetch the same
data (GET /__catalogue) and compute what the program should show.
"""

import random

# The hosts the program addresses, and the scheme each one is served on. The video host is our
# own choice: the address service names it for the watermark-free address and its redirect.
HOSTS = {
    "feed": ("feed.quavimo.test", "https"),
    "info": ("info.quavimo.test", "http"),
    "nowm": ("nowm.quavimo.test", "https"),
    "img": ("img.quavimo.test", "https"),
    "share": ("share.quavimo.test", "https"),
    "video": ("v.quavimo.test", "https"),
}

COMMENT_PAGE_SIZE = 20

# Media generation: one lavfi video source per video, each with its own tone.
AUTHORS = [
    {
        "uid": "58291034671",
        "short_id": "102938475",
        "nickname": "山间小鹿",
        "avatar": {"uri": "tos-cn-avt-0015/4f1c2a9e8b7d40d1a3c5",
                   "kind": "jpeg", "color": "0x3C8D5A"},
        "custom_verify": "美食自媒体",
        "birthday": "1996-03-14",
        "location": "四川 成都",
        "signature": "记录生活里的小美好\n合作请私信",
        "school_name": "四川大学",
        "dongtai_count": 128,
        "favoriting_count": 3021,
        "following_count": 87,
        "follower_count": 152340,
        "total_favorited": 2380011,
    },
    {
        "uid": "60417728350",
        "short_id": "cheng_zhou",
        "nickname": "程序员老周",
        "avatar": {"uri": "tos-cn-avt-0015/9a02b7e1c6d345f08e21",
                   "kind": "png", "color": "0x2F5DA8"},
        "custom_verify": "",
        "birthday": "",
        "location": "浙江 杭州",
        "signature": "写代码也写诗\n备份在 C:\\Users\\周\\诗集",
        "school_name": "浙江大学",
        "dongtai_count": 45,
        "favoriting_count": 9,
        "following_count": 310,
        "follower_count": 8812,
        "total_favorited": "10.2w",
    },
    {
        "uid": "71120098413",
        "short_id": "208817364",
        "nickname": "旅行的阿May",
        "avatar": {"uri": "tos-cn-avt-0015/c17e55d0a2f94b6b8d0e",
                   "kind": "gif", "color": "0xD9822B"},
        "custom_verify": "旅行达人",
        "birthday": "1993-11-02",
        "location": "云南 大理",
        "signature": "说走就走的\"旅行\"\n下一站：洱海",
        "school_name": "",
        "dongtai_count": 311,
        "favoriting_count": 12007,
        "following_count": 1024,
        "follower_count": 998120,
        "total_favorited": 15800234,
    },
    {
        "uid": "53300127796",
        "short_id": "355019872",
        "nickname": "猫咪日记",
        "avatar": {"uri": "tos-cn-avt-0015/e8d30f6b91aa4c7c9b44",
                   "kind": "jpeg", "color": "0xB8475E"},
        "custom_verify": "萌宠博主",
        "birthday": "2000-07-21",
        "location": "上海",
        "signature": "家有两只橘猫：大橘、小橘",
        "school_name": "复旦大学",
        "dongtai_count": 76,
        "favoriting_count": 456,
        "following_count": 12,
        "follower_count": 40210,
        "total_favorited": 611840,
    },
    {
        "uid": "66891230045",
        "short_id": "480113526",
        "nickname": "舞蹈小团子",
        "avatar": {"uri": "tos-cn-avt-0015/5b6e0c4d7f8a41e2a9f3",
                   "kind": "png", "color": "0x7A3FB0"},
        "custom_verify": "",
        "birthday": "1999-12-31",
        "location": "广东 广州",
        "signature": "每天跳一支舞 \\(^o^)/",
        "school_name": "广州大学",
        "dongtai_count": 203,
        "favoriting_count": 78,
        "following_count": 66,
        "follower_count": 70001,
        "total_favorited": 1200000,
    },
    {
        "uid": "50012345678",
        "short_id": "519920031",
        "nickname": "深夜食堂·老王",
        "avatar": {"uri": "tos-cn-avt-0015/0d9c8b7a6f5e4d3c2b1a",
                   "kind": "jpeg", "color": "0x8C6D31"},
        "custom_verify": "餐饮店主",
        "birthday": "1985-05-05",
        "location": "北京 朝阳",
        "signature": "营业时间：晚上十点到早上六点",
        "school_name": "",
        "dongtai_count": 19,
        "favoriting_count": 0,
        "following_count": 3,
        "follower_count": 2101,
        "total_favorited": 33012,
    },
]

# "comments" is the size of each comment page; the sum is the video's comment count.
VIDEOS = [
    {
        "aweme_id": "6581234567890123401",
        "author": "58291034671",
        "desc": "第一次做麻婆豆腐，味道还不错！\n#美食 #家常菜",
        "digg_count": 20481,
        "share_count": 310,
        "comments": [20, 20, 5],
        "source": "testsrc2=size=288x512:rate=25",
        "tone": 440,
    },
    {
        "aweme_id": "6581234567890123402",
        "author": "60417728350",
        "desc": "写了一个\"会跳舞\"的分形，路径 D:\\fractal\\zoom",
        "digg_count": 872,
        "share_count": 15,
        "comments": [],
        "source": "mandelbrot=size=288x512:rate=25",
        "tone": 523,
    },
    {
        "aweme_id": "6581234567890123403",
        "author": "71120098413",
        "desc": "洱海边的日落，风很温柔～",
        "digg_count": 153320,
        "share_count": 8801,
        "comments": [7],
        "source": "life=size=288x512:rate=25:mold=10:ratio=0.1:"
                  "death_color=#C83232:life_color=#00FF00",
        "tone": 659,
    },
    {
        "aweme_id": "6581234567890123404",
        "author": "53300127796",
        "desc": "大橘：今天也是想吃罐头的一天",
        "digg_count": 45012,
        "share_count": 1200,
        "comments": [3],
        "source": "cellauto=size=288x512:rate=25:rule=110",
        "tone": 784,
    },
    {
        "aweme_id": "6581234567890123405",
        "author": "66891230045",
        "desc": "新学的一段舞，第二遍更好看\r\n音乐：自己哼的",
        "digg_count": 99000,
        "share_count": 2345,
        "comments": [20, 12],
        "source": "gradients=size=288x512:rate=25:speed=0.03",
        "tone": 880,
    },
    {
        "aweme_id": "6581234567890123406",
        "author": "50012345678",
        "desc": "凌晨三点的一碗面，\"暖胃\"又暖心",
        "digg_count": 5120,
        "share_count": 77,
        "comments": [12],
        "source": "smptebars=size=288x512:rate=25,hue=h=t*60,"
                  "drawbox=x='mod(t*80,248)':y=230:w=40:h=40:color=white:t=fill",
        "tone": 330,
    },
]

# Only with --test: outside the feed's cycle, reached by pinning the feed order.
TEST_AUTHORS = [
    {
        "uid": "90000000001",
        "short_id": "900000001",
        "nickname": "引号\"}先生",
        "avatar": {"uri": "",
                   "kind": "jpeg", "color": "0x000000"},
        "custom_verify": "",
        "birthday": "",
        "location": "",
        "signature": "",
        "school_name": "",
        "dongtai_count": 0,
        "favoriting_count": 0,
        "following_count": 0,
        "follower_count": 0,
        "total_favorited": 0,
    },
]

TEST_VIDEOS = [
    {
        # 1,000 comments: fifty full pages.
        "aweme_id": "6589999999999999001",
        "author": "58291034671",
        "desc": "评论很多的视频",
        "digg_count": 1,
        "share_count": 1,
        "comments": [20] * 50,
        "source": "testsrc2=size=288x512:rate=25",
        "tone": 440,
    },
    {
        # A quote in the share address and a nickname holding the record's end marker.
        "aweme_id": "6589999999999999002",
        "author": "90000000001",
        "desc": "带引号的分享地址",
        "digg_count": 0,
        "share_count": 0,
        "comments": [1],
        "share_query": "?title=\"quoted\"",
        "source": "mandelbrot=size=288x512:rate=25",
        "tone": 523,
    },
]

_COMMENT_TEXTS = [
    "太好看了吧！",
    "这个\"滤镜\"是什么？求分享",
    "路径是 C:\\Program Files\\视频 吗",
    "第一行\n第二行",
    "哈哈哈哈哈\r\n笑死我了",
    "前排围观",
    "已三连，求更新",
    "背景音乐叫什么名字？",
    "学到了，明天就试试",
    "好家伙，这也太厉害了",
    "评论区人才辈出",
    "看了十遍还想看",
    "求教程！！！",
    "这是哪里呀？好美",
    "从推荐页过来的",
    "画面好舒服～",
    "反斜杠\\和引号\"一起出现",
    "点赞了",
]

_COMMENT_NICKNAMES = [
    "小明同学", "不吃香菜", "晚风", "柠檬不酸", "一只猫", "路人甲", "大橘为重", "奶茶三分糖",
    "夏天的风", "用户8823", "听雨", "\"引号\"君", "反斜杠\\侠", "木子李",
]

# Likes chosen so that text order and integer order differ (100 < 9 as text).
_LIKE_SEEDS = [100, 10, 9, 1234, 0, 99999, 57, 3, 20, 1000, 8, 455, 61, 2, 700]


def _comments_for(video, video_index):
    rng = random.Random(int(video["aweme_id"][-6:]) * 7 + video_index)
    pages = []
    serial = 0
    for page_size in video["comments"]:
        page = []
        for _ in range(page_size):
            likes = _LIKE_SEEDS[serial] if serial < len(_LIKE_SEEDS) else rng.randint(0, 5000)
            page.append({
                "cid": str(7000000000000000000 + int(video["aweme_id"][-4:]) * 10000 + serial),
                "text": _COMMENT_TEXTS[(serial + video_index) % len(_COMMENT_TEXTS)],
                "digg_count": likes,
                "create_time": 1532400000 + serial * 97,
                "reply_comment_total": rng.randint(0, 9),
                "user": {
                    "uid": str(80000000000 + video_index * 1000 + serial),
                    "nickname": _COMMENT_NICKNAMES[
                        (serial * 5 + video_index) % len(_COMMENT_NICKNAMES)],
                    "short_id": str(300000000 + serial),
                },
            })
            serial += 1
        pages.append(page)
    return pages


class Catalogue:
    """Videos, authors and comment pages, with lookups by id."""

    def __init__(self, include_test_items=False):
        self.authors = {a["uid"]: a for a in AUTHORS}
        self.videos = list(VIDEOS)
        self.feed_ids = [v["aweme_id"] for v in VIDEOS]
        if include_test_items:
            self.authors.update({a["uid"]: a for a in TEST_AUTHORS})
            self.videos += TEST_VIDEOS
        self.by_id = {v["aweme_id"]: v for v in self.videos}
        self.pages = {v["aweme_id"]: _comments_for(v, i) for i, v in enumerate(self.videos)}

    def share_url(self, video):
        host = HOSTS["share"][0]
        query = video.get("share_query", "?region=CN&mid=%s&u_code=0&titleType=title" % (
            int(video["aweme_id"]) % 99991))
        return "https://%s/share/video/%s/%s" % (host, video["aweme_id"], query)

    def comment_count(self, video):
        return sum(video["comments"])

    def to_json(self):
        """Everything a test needs to predict what the program shows."""
        return {
            "hosts": {k: {"host": h, "scheme": s} for k, (h, s) in HOSTS.items()},
            "feed_order": self.feed_ids,
            "authors": list(self.authors.values()),
            "videos": [dict(v, share_url=self.share_url(v),
                            comment_count=self.comment_count(v),
                            comment_pages=self.pages[v["aweme_id"]]) for v in self.videos],
        }
