<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ProgressWidget</name>
    <message>
        <source>updating</source>
        <translation>更新准备中，请稍后...</translation>
    </message>
    <message>
        <source>restart</source>
        <translation>立即体验</translation>
    </message>
    <message>
        <source>pellow update succeed</source>
        <translation>Pellow更新完成.</translation>
    </message>
    <message>
        <source>vistrel update succeed</source>
        <translation>Vistrel更新完成</translation>
    </message>
    <message>
        <source>taspin update succeed</source>
        <translation>Taspin更新完成</translation>
    </message>
    <message>
        <source>update succeed</source>
        <translation>Talmere更新完成</translation>
    </message>
    <message>
        <source>update failed</source>
        <translation>更新失败，已恢复原版本</translation>
    </message>
    <message>
        <source>update failed, not yet restored</source>
        <translation>更新失败，原版本尚未完全恢复</translation>
    </message>
</context>
</TS>
