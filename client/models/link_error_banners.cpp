/*
 * A static table of known process statuses with their log lines and banner keys. The span stays
 * valid for the whole program.
 */
#include "client/models/link_error_banners.h"

namespace mirel::client {

std::span<const LinkErrorBanner> linkErrorBanners() {
    static constexpr LinkErrorBanner rows[] = {
        {-1, "VPN启动异常(子应用未启动)", "VPN启动异常(无法启动)，请关闭应用或关机(非重启)重试"},
        {20, "VPN关闭异常", kUnknownStopBanner},
        {21, "VPN启动异常(配置错误)", "VPN启动异常(系统配置错误)，请关闭应用或关机(非重启)重试"},
        {56, "VPN启动异常(当前节点无响应)", "VPN启动异常(当前节点无响应)，请点击连接重试"},
        {57, "VPN启动异常(子应用无响应)",
         "VPN启动异常(子应用无响应)，若此前已安装其他版本需关机(非重启)重试"},
    };
    return rows;
}

}  // namespace mirel::client
