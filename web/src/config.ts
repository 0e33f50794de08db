// Deployment addresses of the maker's sites. They match the back end's own
// (the cloud site and its top-up page, and the product site).

/** The cloud's top-up page, opened when no key-specific address is known. */
export const RECHARGE_URL = "https://zeplon.cn/recharge";

/** The product web site, opened by the sidebar's "官网" link. */
export const SITE_URL = "https://www.kavio.ai";

/** The cloud's API origin: its Anthropic-format base; "/v1" after it is the OpenAI-compatible base. */
export const CLOUD_API_ORIGIN = "https://api.zeplon.cn";

/** The author's contact address on the feedback page. */
export const FEEDBACK_EMAIL = "feedback@kavio.ai";

/** The remote-desktop client's official download page, when its status names none. */
export const UU_REMOTE_DOWNLOAD_URL = "https://uu.163.com/remote/";

/** The token squeezer's compression core: its public source repository. */
export const RTK_SOURCE_URL = "https://github.com/rtk-ai/rtk";
