<?xml version="1.0" encoding="utf-8"?>
<!-- Shows a reference page written by "generatexml" as a table in a browser. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/external">
    <html>
      <head><title><xsl:value-of select="name"/></title></head>
      <body>
        <h1><xsl:value-of select="name"/></h1>
        <p><xsl:value-of select="brief"/></p>
        <p>Version <xsl:value-of select="version"/></p>
        <h2>Attributes</h2>
        <table border="1">
          <tr><th>name</th><th>type</th><th>default</th><th>min</th><th>max</th><th>units</th><th>values</th><th>description</th></tr>
          <xsl:for-each select="attribute">
            <tr>
              <td><xsl:value-of select="name"/></td>
              <td><xsl:value-of select="type"/></td>
              <td><xsl:value-of select="default"/></td>
              <td><xsl:value-of select="min"/></td>
              <td><xsl:value-of select="max"/></td>
              <td><xsl:value-of select="units"/></td>
              <td><xsl:value-of select="enum"/></td>
              <td><xsl:value-of select="brief"/>. <xsl:value-of select="description"/></td>
            </tr>
          </xsl:for-each>
        </table>
        <h2>Messages</h2>
        <ul>
          <xsl:for-each select="method"><li><xsl:value-of select="name"/></li></xsl:for-each>
        </ul>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
