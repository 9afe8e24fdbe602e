// The home page's fixed texts and the capabilities its banner shows.
import {
  Bot,
  Calendar,
  Cloud,
  Code,
  Database,
  Download,
  FileText,
  FolderOpen,
  Image,
  Mail,
  Music,
  Newspaper,
  Plus,
  Smartphone,
  Trash2,
  TrendingUp,
  Video,
  Globe,
  type LucideIcon,
} from 'lucide-react';

export const SLOGANS = [
  '🚀 让AI成为您的全能助手，解放双手，享受生活',
  '⚡ 一键部署，即刻体验智能自动化的强大力量',
  '🎯 24小时不间断工作，AI员工永不疲惫',
  '🌟 无需编程知识，人人都能拥有专属AI助手',
  '💡 智能学习您的习惯，越用越懂您的需求',
  '🔥 从重复劳动中解放，专注于更有价值的事情',
] as const;

/** Tailwind's 500 shades, the colours of the gradients. */
const C = {
  red: '#ef4444',
  orange: '#f97316',
  pink: '#ec4899',
  blue: '#3b82f6',
  cyan: '#06b6d4',
  purple: '#a855f7',
  green: '#22c55e',
  emerald: '#10b981',
  indigo: '#6366f1',
  yellow: '#eab308',
  rose: '#f43f5e',
  teal: '#14b8a6',
  sky: '#0ea5e9',
} as const;

export interface Gradient {
  from: string;
  to: string;
}

export const gradientCss = ({ from, to }: Gradient) => `linear-gradient(to bottom right, ${from}, ${to})`;

export interface CapabilityCard {
  title: string;
  icon: LucideIcon;
  gradient: Gradient;
}

export const CAPABILITY_CARDS: readonly CapabilityCard[] = [
  { title: '自动操作电脑', icon: Bot, gradient: { from: C.red, to: C.orange } },
  { title: '浏览网页生成简报', icon: FileText, gradient: { from: C.orange, to: C.red } },
  { title: '跟踪行情趋势', icon: TrendingUp, gradient: { from: C.red, to: C.pink } },
  { title: '归纳整理文件', icon: FolderOpen, gradient: { from: C.orange, to: C.red } },
  { title: '手机远程指挥电脑', icon: Smartphone, gradient: { from: C.red, to: C.orange } },
  { title: '更多场景挖掘', icon: Plus, gradient: { from: C.orange, to: C.red } },
];

export interface BannerCapability {
  text: string;
  icon: LucideIcon;
  color: Gradient;
  ballColor: string;
}

export const BANNER_CAPABILITIES: readonly BannerCapability[] = [
  { text: '自动安装软件', icon: Download, color: { from: C.blue, to: C.cyan }, ballColor: '#3b82f6' },
  { text: '智能卸载软件', icon: Trash2, color: { from: C.purple, to: C.pink }, ballColor: '#a855f7' },
  { text: '实时查看股票行情', icon: TrendingUp, color: { from: C.green, to: C.emerald }, ballColor: '#22c55e' },
  { text: '跟踪新闻热点', icon: Newspaper, color: { from: C.orange, to: C.red }, ballColor: '#f97316' },
  { text: '批量发送邮件', icon: Mail, color: { from: C.blue, to: C.indigo }, ballColor: '#6366f1' },
  { text: '整理桌面文件', icon: FolderOpen, color: { from: C.yellow, to: C.orange }, ballColor: '#eab308' },
  { text: '手机远程控制', icon: Smartphone, color: { from: C.pink, to: C.rose }, ballColor: '#ec4899' },
  { text: '自动浏览网页', icon: Globe, color: { from: C.cyan, to: C.blue }, ballColor: '#06b6d4' },
  { text: '生成工作简报', icon: FileText, color: { from: C.indigo, to: C.purple }, ballColor: '#8b5cf6' },
  { text: '日程智能提醒', icon: Calendar, color: { from: C.red, to: C.pink }, ballColor: '#ef4444' },
  { text: '批量处理图片', icon: Image, color: { from: C.purple, to: C.indigo }, ballColor: '#a855f7' },
  { text: '自动归类音乐', icon: Music, color: { from: C.green, to: C.teal }, ballColor: '#14b8a6' },
  { text: '视频格式转换', icon: Video, color: { from: C.blue, to: C.purple }, ballColor: '#3b82f6' },
  { text: '代码自动部署', icon: Code, color: { from: C.orange, to: C.red }, ballColor: '#f97316' },
  { text: '数据备份管理', icon: Database, color: { from: C.teal, to: C.cyan }, ballColor: '#14b8a6' },
  { text: '云端文件同步', icon: Cloud, color: { from: C.sky, to: C.blue }, ballColor: '#0ea5e9' },
];
